# zel_version.h: the version numbers the programs print, from project() and
# ZEL_KAFLASH_VERSION in the top-level CMakeLists.txt.
string(REPLACE "." ";" _kaflash_parts "${ZEL_KAFLASH_VERSION}")
list(GET _kaflash_parts 0 KAFLASH_VERSION_MAJOR)
list(GET _kaflash_parts 1 KAFLASH_VERSION_MINOR)
list(GET _kaflash_parts 2 KAFLASH_VERSION_PATCH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zel_version.h.in
               ${CMAKE_BINARY_DIR}/generated/zel_version.h @ONLY)
add_library(zel_version INTERFACE)
target_include_directories(zel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
