# The program with a test desktop record, for the process-level tests of the host and the title.
add_executable(kestrix_testhost ${CMAKE_CURRENT_SOURCE_DIR}/host/testhost_main.cpp)
target_include_directories(kestrix_testhost PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrix_testhost PRIVATE kestrix_all)
if(KESTRIX_SANITIZE)
  # Only the integration tests start it; they pull it in when they are built.
  set_target_properties(kestrix_testhost PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
foreach(_t host_host_main_itest title_entry_itest host_input_e2e_itest)
  if(TARGET ${_t})
    add_dependencies(${_t} kestrix_testhost)
    target_compile_definitions(${_t} PRIVATE KESTRIX_TESTHOST="$<TARGET_FILE:kestrix_testhost>"
                                             KESTRIX_SDL3_LIBDIR="${KESTRIX_SDL3_PREFIX}/lib")
  endif()
endforeach()

# The rewind commit test runs the machine tests' assembled frame program.
if(TARGET host_rewind_commit_test AND TARGET machine_frame_programs_rom)
  add_dependencies(host_rewind_commit_test machine_frame_programs_rom)
  target_compile_definitions(host_rewind_commit_test PRIVATE
    FRAME_PROGRAMS_ROM="${CMAKE_CURRENT_BINARY_DIR}/machine/frame_programs.sfc")
endif()
