# Run-ahead runs the machine's assembled frame programs (built by tests/machine/rules.cmake).
foreach(_t features_runahead_test features_rewind_test features_savestate_menu_test)
  if(TARGET ${_t} AND TARGET machine_frame_programs_rom)
    add_dependencies(${_t} machine_frame_programs_rom)
    target_compile_definitions(${_t} PRIVATE
      FRAME_PROGRAMS_ROM="${CMAKE_CURRENT_BINARY_DIR}/machine/frame_programs.sfc")
  endif()
endforeach()
