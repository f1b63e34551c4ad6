# The build's layer check (cmake/check_layers.cmake) on small source trees, one per row:
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
# Each tree holds a header in several folders (the files an include can name) and the row's own
# files. The check runs on one folder of it, as the build runs it; a row expects either a pass or
# a failure that names exactly the files it lists. Every row is run, and those that go otherwise
# are listed.
cmake_minimum_required(VERSION 3.25)
set(_folders platform,runtime,machine,ppu,host,title,generated,present,features,diag,coproc)
set(_base platform/fs.h runtime/cpu_state.h machine/apu.h ppu/ppu.h coproc/cx4.h host/util.h
          diag/host_report.h features/rewind.h)
set(_failed "")
set(_rows 0)

# layers_row(<what it shows> [FOLDER f] [MAY a,b] [NAMED files...] FILES <path> <text> [<path> <text>...])
# FOLDER is the folder checked (machine/ unless given) and MAY the folders it may include (machine/'s
# own unless given); NAMED the files the check must name, none when it must pass.
function(layers_row what)
  cmake_parse_arguments(R "" "FOLDER;MAY" "NAMED;FILES" ${ARGN})
  if(NOT R_FOLDER)
    set(R_FOLDER machine)
  endif()
  if(NOT DEFINED R_MAY)
    set(R_MAY platform,runtime,ppu,coproc)
  endif()
  math(EXPR _n "${_rows} + 1")
  set(_rows ${_n} PARENT_SCOPE)
  set(_case ${WORK}/${_n})
  set(_root ${_case}/tree)
  file(REMOVE_RECURSE "${_case}")
  foreach(_header IN LISTS _base)
    file(WRITE "${_root}/${_header}" "#pragma once\n")
  endforeach()
  set(_files ${R_FILES})
  while(_files)
    list(POP_FRONT _files _path _text)
    file(WRITE "${_case}/${_path}" "${_text}\n")
  endwhile()
  execute_process(COMMAND ${CMAKE_COMMAND} -DFOLDER=${R_FOLDER} -DMAY_INCLUDE=${R_MAY} -DFOLDERS=${_folders}
                          "-DROOT=${_root}" "-DSTAMP=${_case}/stamp" -P "${CHECK}"
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  # The files the check names: one line each, "<file>: <include line> (<file it names>)".
  string(REGEX MATCHALL "\n +[^ \n:]+: #" _lines "\n${_out}")
  set(_named "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^\n +([^ \n:]+): #$" "\\1" _file "${_line}")
    list(APPEND _named ${_file})
  endforeach()
  list(SORT _named)
  set(_want ${R_NAMED})
  list(SORT _want)
  set(_bad "")
  if(_want AND _result EQUAL 0)
    set(_bad "passed")
  elseif(NOT _want AND NOT _result EQUAL 0)
    set(_bad "failed")
  elseif(NOT _want AND NOT EXISTS "${_case}/stamp")
    set(_bad "wrote no stamp")
  elseif(NOT "${_named}" STREQUAL "${_want}")
    set(_bad "named [${_named}]")
  endif()
  if(_bad)
    if(R_NAMED)
      string(REPLACE ";" ", " _expect "expected it to name ${R_NAMED}")
    else()
      set(_expect "expected a pass")
    endif()
    set(_failed "${_failed}row ${_n} (${what}): ${_bad}; ${_expect}\n${_out}\n" PARENT_SCOPE)
  endif()
endfunction()

layers_row("the folder itself and the folders below, through the include path"
  FILES tree/machine/a.cpp "#include \"machine/apu.h\"\n#include \"runtime/cpu_state.h\"\n#include <platform/fs.h>")
layers_row("system and library headers"
  FILES tree/machine/a.cpp "#include <vector>\n#include \"SDL3/SDL.h\"\n#include <stdio.h>")
layers_row("a quoted include of a folder above"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include \"machine/apu.h\"\n#include \"host/util.h\"")
layers_row("an include in angle brackets"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include <host/util.h>")
layers_row("a directive spelled with spaces"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "  #  include   <diag/host_report.h>  // the report")
layers_row("an include after a line whose comment opens a bracket"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include \"machine/apu.h\"  // [0, 4)\n#include \"host/util.h\"")
layers_row("a name that climbs out of the including file's folder"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include \"../diag/host_report.h\"")
layers_row("a name that starts with the current folder"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include \"./host/util.h\"")
layers_row("an .inc file"
  NAMED machine/ops.inc
  FILES tree/machine/ops.inc "#include \"host/util.h\"")
layers_row("an .hpp file"
  NAMED machine/a.hpp
  FILES tree/machine/a.hpp "#include \"features/rewind.h\"")
layers_row("an .ipp file"
  NAMED machine/a.ipp
  FILES tree/machine/a.ipp "#include <host/util.h>")
layers_row("the other source and header extensions, in either case"
  NAMED machine/a.cc machine/b.cxx machine/c.hh machine/d.hxx machine/e.inl machine/f.C machine/g.c
  FILES tree/machine/a.cc "#include \"host/util.h\"" tree/machine/b.cxx "#include \"host/util.h\""
        tree/machine/c.hh "#include \"host/util.h\"" tree/machine/d.hxx "#include \"host/util.h\""
        tree/machine/e.inl "#include \"host/util.h\"" tree/machine/f.C "#include \"host/util.h\""
        tree/machine/g.c "#include \"host/util.h\"" tree/machine/notes.txt "#include \"host/util.h\"")
layers_row("a file in a subfolder"
  NAMED machine/sub/deep/a.cpp
  FILES tree/machine/sub/deep/a.cpp "#include \"host/util.h\"")
layers_row("a name that climbs out of a subfolder"
  NAMED machine/sub/a.cpp
  FILES tree/machine/sub/a.cpp "#include \"../../host/util.h\"")
layers_row("a name that climbs out of a subfolder into the folder itself"
  FILES tree/machine/sub/a.cpp "#include \"../apu.h\"")
layers_row("a quoted name is found beside the including file before the include path"
  FILES tree/machine/a.cpp "#include \"host/util.h\"" tree/machine/host/util.h "#pragma once")
layers_row("a name in angle brackets is not looked for beside the including file"
  NAMED machine/a.cpp
  FILES tree/machine/a.cpp "#include <host/util.h>" tree/machine/host/util.h "#pragma once")
layers_row("a name found nowhere in the tree is a system header"
  FILES tree/machine/a.cpp "#include \"util.h\"\n#include \"host/missing.h\"")
layers_row("a name that leaves the tree, for a folder of the same name as one of it"
  FILES tree/machine/a.cpp "#include \"../../host/util.h\"" host/util.h "#pragma once")
layers_row("generated/: the console core it is linked with"
  FOLDER generated MAY platform,runtime,machine,ppu,coproc
  FILES tree/generated/a.cpp "#include \"runtime/cpu_state.h\"\n#include \"machine/apu.h\"")
layers_row("generated/: a folder above the core"
  FOLDER generated MAY platform,runtime,machine,ppu,coproc
  NAMED generated/src/a.cpp
  FILES tree/generated/src/a.cpp "#include \"diag/host_report.h\"")

if(_failed)
  message(FATAL_ERROR "[layers test] rows that went otherwise:\n${_failed}")
endif()
message(STATUS "[layers test] ${_rows} rows as expected")
