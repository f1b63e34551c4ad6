# The frame driver tests run small 65816 programs assembled at build time.
set(_frame_rom ${CMAKE_CURRENT_BINARY_DIR}/machine/frame_programs.sfc)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/machine)
kestrix_assemble(OUTPUT ${_frame_rom}
                 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/machine/frame_programs.s
                 CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/machine/frame_programs.cfg)
add_custom_target(machine_frame_programs_rom DEPENDS ${_frame_rom})
foreach(_t machine_frame_beam_driver_test machine_frame_headless_test machine_snapshot_test
           machine_state_rules_test)
  if(TARGET ${_t})
    add_dependencies(${_t} machine_frame_programs_rom)
    target_compile_definitions(${_t} PRIVATE FRAME_PROGRAMS_ROM="${_frame_rom}")
  endif()
endforeach()

# The MSU-1 test drives the device from a cartridge program as well.
set(_msu1_rom ${CMAKE_CURRENT_BINARY_DIR}/machine/msu1_programs.sfc)
kestrix_assemble(OUTPUT ${_msu1_rom}
                 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/machine/msu1_programs.s
                 CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/machine/frame_programs.cfg)
add_custom_target(machine_msu1_programs_rom DEPENDS ${_msu1_rom})
if(TARGET machine_msu1_test)
  add_dependencies(machine_msu1_test machine_msu1_programs_rom)
  target_compile_definitions(machine_msu1_test PRIVATE MSU1_PROGRAMS_ROM="${_msu1_rom}")
endif()
