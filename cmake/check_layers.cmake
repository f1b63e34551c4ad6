# Checks one folder's includes against the layers (run by the build, see kestrix_check_layers):
#   cmake -DFOLDER=machine -DMAY_INCLUDE=platform,runtime -DFOLDERS=<all, comma-separated> -DROOT=<source dir>
#         -DSTAMP=<file> -P check_layers.cmake
# Every C or C++ source or header anywhere under FOLDER (any of the extensions below, subfolders
# included) is read for its #include lines, and each one is resolved as the compiler resolves it:
# a quoted name in the including file's own folder first, then on the include path; a name in angle
# brackets on the include path only. The include path of every library is the source root ROOT;
# whatever else is on it (SDL, the system) holds no file of the tree. A name that resolves to no
# file of the tree is a system or library header and is left alone. The file it does resolve to must
# lie in FOLDER itself, in a folder of MAY_INCLUDE, or outside the tree's FOLDERS; anything else is
# an include that runs up the layers: the check lists each one and fails, and so does the build.
cmake_minimum_required(VERSION 3.25)
set(_may_text "${MAY_INCLUDE}")
string(REPLACE "," ";" MAY_INCLUDE "${MAY_INCLUDE}")
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
set(_extensions .c .cc .cp .cpp .cxx .c++ .cppm .ixx .h .hh .hp .hpp .hxx .h++ .inc .inl .ipp .tpp .txx .tcc)

file(GLOB_RECURSE _all LIST_DIRECTORIES false "${ROOT}/${FOLDER}/*")
set(_bad "")
foreach(_file IN LISTS _all)
  get_filename_component(_ext "${_file}" LAST_EXT)
  string(TOLOWER "${_ext}" _ext)
  if(NOT _ext IN_LIST _extensions)
    continue()
  endif()
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  # A bracket in a trailing comment would join lines of the list; no include name holds one.
  string(REPLACE "[" "(" _lines "${_lines}")
  string(REPLACE "]" ")" _lines "${_lines}")
  get_filename_component(_here "${_file}" DIRECTORY)
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^\">]+)[\">]")
      continue()
    endif()
    set(_name "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(_search "${_here}" "${ROOT}")
    else()
      set(_search "${ROOT}")
    endif()
    set(_to "")
    foreach(_dir IN LISTS _search)
      cmake_path(APPEND _dir "${_name}" OUTPUT_VARIABLE _candidate)
      cmake_path(NORMAL_PATH _candidate)
      if(EXISTS "${_candidate}" AND NOT IS_DIRECTORY "${_candidate}")
        set(_to "${_candidate}")
        break()
      endif()
    endforeach()
    if(_to STREQUAL "")
      continue()
    endif()
    file(RELATIVE_PATH _target "${ROOT}" "${_to}")
    # The folder it lies in: ".." for a file outside the tree, empty for one at its top.
    string(REGEX MATCH "^[^/]+/" _layer "${_target}")
    string(REGEX REPLACE "/$" "" _layer "${_layer}")
    if(NOT _layer STREQUAL FOLDER AND NOT _layer IN_LIST MAY_INCLUDE AND _layer IN_LIST FOLDERS)
      file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
      string(STRIP "${_line}" _line)
      string(APPEND _bad "  ${_rel}: ${_line} (${_target})\n")
    endif()
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "[layers] ${FOLDER}/ may include only ${_may_text}; these includes run up:\n"
                      "${_bad}Call the layer above through a hook record or setter that ${FOLDER}/ owns.")
endif()
file(WRITE "${STAMP}" "")
