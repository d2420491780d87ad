# Fails the build when the layers reach into each other:
# - the tools' code must not include the virtual host or go around the include paths
#   its targets declare: the product must build and run without sim/;
# - the virtual host must not include the library's tables or its API: a model that
#   shares the product's tables cannot catch a wrong table. It may include the
#   platform seam it implements and the register-field helpers, which hold no registers.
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

set(sim_may_include platform/platform.h platform/run_program.h reg_field.h)
file(GLOB_RECURSE files LIST_DIRECTORIES true ${ROOT}/sim/*)
list(APPEND checked ${ROOT}/sim ${files})
list(FILTER files INCLUDE REGEX "\\.(cpp|h|inc)$")
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "[\"<]([^\">]*)[\">]")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(wrong FALSE)
    list(FIND sim_may_include "${name}" allowed)
    if(name MATCHES "(^|/)\\.\\./|^(libtune|cmdframe|zeltune|kaflash)/")
      set(wrong TRUE)
    elseif(line MATCHES "\"" AND EXISTS ${ROOT}/sim/${name})
      # The virtual host's own header, by folder from sim/'s root ("host/card.h").
    elseif(EXISTS ${ROOT}/libtune/${name} AND allowed EQUAL -1)
      set(wrong TRUE)
    endif()
    if(wrong)
      file(RELATIVE_PATH rel ${ROOT} ${f})
      string(APPEND bad "  ${rel}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" ", " allowed_text "${sim_may_include}")
  message(FATAL_ERROR "The virtual host keeps its own tables; of the library it may include only "
                      "${allowed_text}. These includes reach further:\n${bad}")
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
