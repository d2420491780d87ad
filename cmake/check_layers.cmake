# Fails the build when the tools' code reaches into the virtual host or around the
# include paths its targets declare: the product must build and run without sim/.
# Run as: cmake -DROOT=<source dir> -P check_layers.cmake
set(bad "")
foreach(dir libtune cmdframe zeltune kaflash)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.inc)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "[\"<](\\.\\./|sim/|.*/sim/)")
        file(RELATIVE_PATH rel ${ROOT} ${f})
        string(APPEND bad "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Only the programs' main link the virtual host; these includes reach into sim/ "
                      "or around the include paths:\n${bad}")
endif()
