# Checks one folder's includes against the layers (run by the build, see kestrix_folder_library):
#   cmake -DFOLDER=machine -DMAY_INCLUDE=platform,runtime -DFOLDERS=<all, comma-separated> -DROOT=<source dir>
#         -DSTAMP=<file> -P check_layers.cmake
# Every `#include "<folder>/..."` of a .cpp, .c or .h file in FOLDER must name FOLDER itself, a
# folder of MAY_INCLUDE, or something that is not one of the tree's FOLDERS. Anything else is an
# include that runs up the layers: the check lists each one and fails, and so does the build.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" MAY_INCLUDE "${MAY_INCLUDE}")
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
file(GLOB _files ${ROOT}/${FOLDER}/*.cpp ${ROOT}/${FOLDER}/*.c ${ROOT}/${FOLDER}/*.h)
set(_bad "")
foreach(_file IN LISTS _files)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*" "\\1" _to "${_line}")
    if(NOT _to STREQUAL FOLDER AND NOT _to IN_LIST MAY_INCLUDE AND _to IN_LIST FOLDERS)
      file(RELATIVE_PATH _rel ${ROOT} ${_file})
      string(STRIP "${_line}" _line)
      string(APPEND _bad "  ${_rel}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "[layers] ${FOLDER}/ may include only ${MAY_INCLUDE}; these includes run up:\n"
                      "${_bad}Call the layer above through a hook record or setter that ${FOLDER}/ owns.")
endif()
file(WRITE ${STAMP} "")
