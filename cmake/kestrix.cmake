# Helpers shared by the folder libraries, the tests and the benchmarks.

# A folder's static library: every .cpp file in the folder (main.cpp of title/ is the program's own).
#   kestrix_folder_library(folder [MAY_INCLUDE lower folders...] [LINKS lower libraries...])
# MAY_INCLUDE names the folders whose headers the folder's files may include (see the layers in the
# top-level CMakeLists.txt); the build checks every include of the folder before it compiles the
# library and fails on one that runs up. LINKS are the libraries of the folders below it.
function(kestrix_folder_library folder)
  cmake_parse_arguments(F "" "" "MAY_INCLUDE;LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/title/main\\.cpp$")
  if(NOT _srcs)
    set(_srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kx_${folder} STATIC ${_srcs})
  target_include_directories(kx_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kx_${folder} PUBLIC _GNU_SOURCE)
  if(TARGET SDL3::SDL3)
    target_link_libraries(kx_${folder} PUBLIC SDL3::SDL3)
    target_compile_definitions(kx_${folder} PUBLIC KESTRIX_HAVE_SDL3=1)
  endif()
  target_link_libraries(kx_${folder} PUBLIC Threads::Threads ${F_LINKS})
  kestrix_check_layers(${folder} kx_${folder} ${F_MAY_INCLUDE})
endfunction()

# The include check of one folder, subfolders included, run by the build whenever one of its files
# changes; `target` is built only after it passes. The arguments after `target` are the folders
# whose files the folder's files may include.
function(kestrix_check_layers folder target)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${folder}_layers.stamp)
  list(JOIN ARGN "," _may)
  list(JOIN KESTRIX_FOLDERS "," _all)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} "-DMAY_INCLUDE=${_may}" "-DFOLDERS=${_all}"
            -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of ${folder}/ against the layers"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()

# Assembles a 65816 program with ca65/ld65 into OUTPUT (a ROM image).
#   kestrix_assemble(OUTPUT out.sfc SOURCE prog.s CONFIG map.cfg [DEPENDS included.s...])
# Files that the source includes are found beside it.
function(kestrix_assemble)
  cmake_parse_arguments(A "" "OUTPUT;SOURCE;CONFIG" "DEPENDS" ${ARGN})
  find_program(CA65 ca65 REQUIRED)
  find_program(LD65 ld65 REQUIRED)
  get_filename_component(_name ${A_OUTPUT} NAME_WE)
  get_filename_component(_srcdir ${A_SOURCE} DIRECTORY)
  set(_obj ${CMAKE_CURRENT_BINARY_DIR}/${_name}.o)
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CA65} --cpu 65816 -I ${_srcdir} -o ${_obj} ${A_SOURCE}
    COMMAND ${LD65} -C ${A_CONFIG} -o ${A_OUTPUT} ${_obj}
    DEPENDS ${A_SOURCE} ${A_CONFIG} ${A_DEPENDS}
    COMMENT "Assembling ${_name}")
endfunction()

# Translates the routines of a manifest into compiled variants in OUTDIR at build time.
#   kestrix_translate(SOURCES out_var MANIFEST m.manifest OUTDIR dir [IMAGE image] [NAMESPACE ns]
#                     [DEPENDS extra...] [PLANT kind:BB:AAAA...] [ARGS more...] [BYPRODUCTS file...])
# PLANT puts deliberate faults into the generated code (tests of the comparison only). ARGS go to
# the translator as they are (its identity check and report), BYPRODUCTS are the files they write.
# The bank files are named from the banks the manifest lists, so the build knows them before the
# translator runs.
function(kestrix_translate)
  cmake_parse_arguments(T "" "SOURCES;MANIFEST;OUTDIR;IMAGE;NAMESPACE" "DEPENDS;PLANT;ARGS;BYPRODUCTS" ${ARGN})
  file(STRINGS ${T_MANIFEST} _lines REGEX "^[ \t]*routine[ \t]+\\$?[0-9A-Fa-f][0-9A-Fa-f]:")
  set(_banks)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*routine[ \t]+\\$?([0-9A-Fa-f][0-9A-Fa-f]):.*" "\\1" _bank "${_line}")
    string(TOLOWER ${_bank} _bank)
    list(APPEND _banks ${_bank})
  endforeach()
  list(REMOVE_DUPLICATES _banks)
  set(_outs ${T_OUTDIR}/dispatch_v2.cpp)
  foreach(_bank IN LISTS _banks)
    list(APPEND _outs ${T_OUTDIR}/bank${_bank}_v2.cpp)
  endforeach()
  set(_args --manifest ${T_MANIFEST} --out ${T_OUTDIR})
  set(_deps kestrix_recomp ${T_MANIFEST} ${T_DEPENDS})
  if(T_IMAGE)
    list(APPEND _args --image ${T_IMAGE})
    list(APPEND _deps ${T_IMAGE})
  endif()
  if(T_NAMESPACE)
    list(APPEND _args --namespace ${T_NAMESPACE})
  endif()
  foreach(_plant IN LISTS T_PLANT)
    list(APPEND _args --plant ${_plant})
  endforeach()
  list(APPEND _args ${T_ARGS})
  file(MAKE_DIRECTORY ${T_OUTDIR})
  add_custom_command(
    OUTPUT ${_outs} ${T_OUTDIR}/recomp_variants.h
    BYPRODUCTS ${T_BYPRODUCTS}
    COMMAND kestrix_recomp ${_args}
    DEPENDS ${_deps}
    COMMENT "Translating ${T_MANIFEST}"
    VERBATIM)
  set(${T_SOURCES} ${_outs} PARENT_SCOPE)
endfunction()
