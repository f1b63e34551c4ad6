# The translator's tests: its opcode table against the interpreter, and a small image of routines
# assembled at build time, translated, and run compiled and interpreted side by side.
if(TARGET generated_recomp_opcodes_test)
  target_link_libraries(generated_recomp_opcodes_test PRIVATE kx_recomp_tool)
endif()
if(TARGET generated_recomp_translate_test)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${_dir})
  kestrix_assemble(OUTPUT ${_dir}/recomp_cases.sfc
                   SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/generated/recomp_cases.s
                   CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/generated/recomp_cases.cfg)
  kestrix_translate(SOURCES _cases
                    MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/generated/recomp_cases.manifest
                    OUTDIR ${_dir}/recomp_cases
                    IMAGE ${_dir}/recomp_cases.sfc
                    NAMESPACE recomp_cases)
  target_sources(generated_recomp_translate_test PRIVATE ${_cases})
  target_include_directories(generated_recomp_translate_test PRIVATE ${_dir}/recomp_cases)
  target_link_libraries(generated_recomp_translate_test PRIVATE kx_recomp_tool)
  target_compile_definitions(generated_recomp_translate_test PRIVATE
    RECOMP_CASES_ROM="${_dir}/recomp_cases.sfc"
    RECOMP_CASES_MANIFEST="${CMAKE_CURRENT_SOURCE_DIR}/generated/recomp_cases.manifest")
endif()
