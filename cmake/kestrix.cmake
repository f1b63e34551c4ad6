# Helpers shared by the folder libraries, the tests and the benchmarks.

# A folder's static library: every .cpp file in the folder (entry.cpp of title/ is the program's own).
function(kestrix_folder_library folder)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/entry\\.cpp$")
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
  target_link_libraries(kx_${folder} PUBLIC Threads::Threads)
endfunction()

# Assembles a 65816 program with ca65/ld65 into OUTPUT (a ROM image).
#   kestrix_assemble(OUTPUT out.sfc SOURCE prog.s CONFIG map.cfg)
function(kestrix_assemble)
  cmake_parse_arguments(A "" "OUTPUT;SOURCE;CONFIG" "" ${ARGN})
  find_program(CA65 ca65 REQUIRED)
  find_program(LD65 ld65 REQUIRED)
  get_filename_component(_name ${A_OUTPUT} NAME_WE)
  set(_obj ${CMAKE_CURRENT_BINARY_DIR}/${_name}.o)
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CA65} --cpu 65816 -o ${_obj} ${A_SOURCE}
    COMMAND ${LD65} -C ${A_CONFIG} -o ${A_OUTPUT} ${_obj}
    DEPENDS ${A_SOURCE} ${A_CONFIG}
    COMMENT "Assembling ${_name}")
endfunction()
