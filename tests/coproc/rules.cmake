# The SA-1 program tests run small programs for both processors assembled at build time.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/coproc)
set(_sa1_rom ${CMAKE_CURRENT_BINARY_DIR}/coproc/sa1_program.sfc)
kestrix_assemble(OUTPUT ${_sa1_rom}
                 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/coproc/sa1_program.s
                 CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/coproc/sa1_program.cfg)
set(_sa1_interrupts_rom ${CMAKE_CURRENT_BINARY_DIR}/coproc/sa1_interrupts.sfc)
kestrix_assemble(OUTPUT ${_sa1_interrupts_rom}
                 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/coproc/sa1_interrupts.s
                 CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/coproc/sa1_program.cfg)
add_custom_target(coproc_sa1_program_rom DEPENDS ${_sa1_rom} ${_sa1_interrupts_rom})
foreach(_t coproc_sa1_program_test)
  if(TARGET ${_t})
    add_dependencies(${_t} coproc_sa1_program_rom)
    target_compile_definitions(${_t} PRIVATE SA1_PROGRAM_ROM="${_sa1_rom}"
                                             SA1_INTERRUPTS_ROM="${_sa1_interrupts_rom}")
  endif()
endforeach()
