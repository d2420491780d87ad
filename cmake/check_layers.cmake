# Fails the build when the tools' code reaches into the virtual host or around the
# include paths its targets declare: the product must build and run without sim/.
# Run as: cmake -DROOT=<source dir> [-DSTAMP=<file> -DDEPFILE=<file>] -P check_layers.cmake
# With STAMP and DEPFILE (the build step in libtune/CMakeLists.txt), a check that
# passes touches STAMP and lists in DEPFILE every file and directory it read, so the
# build runs it again only when one of them changes (a file added to a directory
# changes the directory).
set(bad "")
set(checked "")
foreach(dir libtune cmdframe zeltune kaflash)
  file(GLOB_RECURSE files LIST_DIRECTORIES true ${ROOT}/${dir}/*)
  list(APPEND checked ${ROOT}/${dir} ${files})
  list(FILTER files INCLUDE REGEX "\\.(cpp|h|inc)$")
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
if(STAMP AND DEPFILE)
  set(deps "${STAMP}:")
  foreach(f ${checked})
    string(REPLACE " " "\\ " f "${f}")
    string(APPEND deps " \\\n  ${f}")
  endforeach()
  file(WRITE ${DEPFILE} "${deps}\n")
  file(TOUCH ${STAMP})
endif()
