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
  get_filename_component(here ${f} DIRECTORY)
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
    elseif(line MATCHES "\"" AND EXISTS ${here}/${name})
      # The virtual host's own header, found beside the file first.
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

# zeltune's folders, bottom first. A file may include the headers of its own folder and
# of the layers below, never those of another folder in its layer or above: so no
# folder depends on itself round a circle. Files directly in zeltune/ are placed by name.
set(zeltune_layers
  "modules output_options"  # the module table's types and the output switches
  "access"                  # the register operation and QRB switch access
  "lanes"                   # DXIO lane maps and lane reports
  "pcie eye sid"
  "common xtrl"             # -i reports the link; the xTRL capture draws with eye/
  "gpustatus metrics"
  "frame"
  "main")
# The layer of a zeltune unit (a folder, or a file's name in zeltune/), -1 if unplaced.
function(zeltune_layer unit out)
  set(index 0)
  foreach(layer ${zeltune_layers})
    string(REPLACE " " ";" units "${layer}")
    list(FIND units "${unit}" found)
    if(NOT found EQUAL -1)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()
function(zeltune_unit file out)
  file(RELATIVE_PATH rel ${ROOT}/zeltune ${file})
  if(rel MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    get_filename_component(name ${rel} NAME_WE)
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()
file(GLOB_RECURSE files ${ROOT}/zeltune/*)
list(FILTER files INCLUDE REGEX "\\.(cpp|h|inc)$")
foreach(f ${files})
  get_filename_component(here ${f} DIRECTORY)
  zeltune_unit(${f} unit)
  zeltune_layer(${unit} layer)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(layer EQUAL -1)
    string(APPEND bad "  ${rel}: ${unit} has no layer in cmake/check_layers.cmake\n")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX MATCH "\"([^\"]*)\"" name "${line}")
    set(name ${CMAKE_MATCH_1})
    # Found as the compiler finds it: beside the file, then from zeltune's include roots.
    if(EXISTS ${here}/${name})
      set(target ${here}/${name})
    elseif(EXISTS ${ROOT}/zeltune/${name})
      set(target ${ROOT}/zeltune/${name})
    elseif(name MATCHES "^zeltune/" AND EXISTS ${ROOT}/${name})
      set(target ${ROOT}/${name})
    else()
      continue()
    endif()
    zeltune_unit(${target} to)
    if(to STREQUAL unit)
      continue()
    endif()
    zeltune_layer(${to} to_layer)
    if(NOT to_layer LESS layer)
      string(APPEND bad "  ${rel}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" ", " order "${zeltune_layers}")
  message(FATAL_ERROR "zeltune's folders include only the layers below their own (bottom first: "
                      "${order}). These includes go against that order:\n${bad}")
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
