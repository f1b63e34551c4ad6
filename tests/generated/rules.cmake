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

# The synthetic cartridge: its sources assembled at build time, translated with the program's own
# manifest, and checked against the documented facts (oracle) and against the interpreter.
if(TARGET generated_recomp_synthetic_test)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(_cart ${PROJECT_SOURCE_DIR}/generated/cartridge)
  file(MAKE_DIRECTORY ${_dir})
  file(GLOB _cart_sources ${_cart}/*.s ${_cart}/*.inc)
  kestrix_assemble(OUTPUT ${_dir}/synthetic_cartridge.sfc
                   SOURCE ${_cart}/cartridge.s
                   CONFIG ${_cart}/cartridge.cfg
                   DEPENDS ${_cart_sources})
  kestrix_translate(SOURCES _synthetic
                    MANIFEST ${PROJECT_SOURCE_DIR}/generated/routines.manifest
                    OUTDIR ${_dir}/synthetic
                    IMAGE ${_dir}/synthetic_cartridge.sfc
                    NAMESPACE synthetic)
  # The same routines with one fault each, which the comparison with the interpreter must catch.
  kestrix_translate(SOURCES _planted
                    MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/generated/planted.manifest
                    OUTDIR ${_dir}/planted
                    IMAGE ${_dir}/synthetic_cartridge.sfc
                    NAMESPACE planted
                    PLANT drop-write:00:8340 swap:00:8937 cycle:00:83C8 no-dp-extra:00:8400)
  # The cartridge with the controller read in the other order its documented steps allow
  # (synthetic_pads.s: every other byte is the cartridge's), translated with the same manifest.
  add_custom_command(
    OUTPUT ${_dir}/synthetic_pads.sfc
    COMMAND ${CA65} --cpu 65816 --bin-include-dir ${_dir} -o ${_dir}/synthetic_pads.o
            ${CMAKE_CURRENT_SOURCE_DIR}/generated/synthetic_pads.s
    COMMAND ${LD65} -C ${CMAKE_CURRENT_SOURCE_DIR}/generated/synthetic_pads.cfg -o ${_dir}/synthetic_pads.sfc
            ${_dir}/synthetic_pads.o
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/generated/synthetic_pads.s
            ${CMAKE_CURRENT_SOURCE_DIR}/generated/synthetic_pads.cfg ${_dir}/synthetic_cartridge.sfc
    COMMENT "Assembling synthetic_pads")
  kestrix_translate(SOURCES _pads
                    MANIFEST ${PROJECT_SOURCE_DIR}/generated/routines.manifest
                    OUTDIR ${_dir}/synthetic_pads
                    IMAGE ${_dir}/synthetic_pads.sfc
                    NAMESPACE synthetic_pads)
  set_source_files_properties(${_pads} PROPERTIES INCLUDE_DIRECTORIES ${_dir}/synthetic_pads)
  # The harness and the cases of each group of routines (synthetic/*.cpp) join the same program.
  file(GLOB _harness CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/generated/synthetic/*.cpp)
  target_sources(generated_recomp_synthetic_test PRIVATE ${_synthetic} ${_planted} ${_pads} ${_harness})
  target_include_directories(generated_recomp_synthetic_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/generated)
  # Each group's cases (synthetic/<group>.cpp, fixtures named <Group>...) also run as a test of
  # their own, so the groups run side by side; the program's own test runs the rest. Run the
  # program without a filter for the status report of the whole cartridge.
  set(_others "")
  foreach(_src IN LISTS _harness)
    get_filename_component(_group ${_src} NAME_WE)
    if(_group STREQUAL "harness")
      continue()
    endif()
    string(SUBSTRING ${_group} 0 1 _first)
    string(TOUPPER ${_first} _first)
    string(SUBSTRING ${_group} 1 -1 _tail)
    set(_suite "${_first}${_tail}")
    add_test(NAME generated_recomp_synthetic_${_group}_test
             COMMAND generated_recomp_synthetic_test --gtest_color=no "--gtest_filter=${_suite}*")
    set_tests_properties(generated_recomp_synthetic_${_group}_test PROPERTIES LABELS unit TIMEOUT 900
      ENVIRONMENT "KESTRIX_NO_DIALOGS=1;SDL_AUDIO_DRIVER=dummy")
    string(APPEND _others ":${_suite}*")
  endforeach()
  if(_others)
    string(SUBSTRING ${_others} 1 -1 _others)
    set_tests_properties(generated_recomp_synthetic_test PROPERTIES
      ENVIRONMENT "KESTRIX_NO_DIALOGS=1;SDL_AUDIO_DRIVER=dummy;GTEST_FILTER=-${_others}")
  endif()
  set_source_files_properties(${_planted} PROPERTIES INCLUDE_DIRECTORIES ${_dir}/planted)
  set_source_files_properties(${_synthetic} PROPERTIES INCLUDE_DIRECTORIES ${_dir}/synthetic)
  target_link_libraries(generated_recomp_synthetic_test PRIVATE kx_recomp_tool)
  target_compile_definitions(generated_recomp_synthetic_test PRIVATE
    SYNTHETIC_ROM="${_dir}/synthetic_cartridge.sfc"
    SYNTHETIC_SOURCES="${_cart}"
    SYNTHETIC_MANIFEST="${PROJECT_SOURCE_DIR}/generated/routines.manifest"
    SYNTHETIC_ORACLE="${_cart}/oracle.txt"
    SYNTHETIC_SYNTHETIC_INCLUDE="${_dir}/synthetic/recomp_variants.h"
    SYNTHETIC_PLANTED_INCLUDE="${_dir}/planted/recomp_variants.h"
    SYNTHETIC_PADS_ROM="${_dir}/synthetic_pads.sfc"
    SYNTHETIC_PADS_INCLUDE="${_dir}/synthetic_pads/recomp_variants.h")
endif()

# The program's own translation: a player's dump compared with the reconstruction, and the shell's
# whole frames with compiled routines on and off. PROGRAM_FROM_SYNTHETIC says whether this build
# translated the program's routines from the synthetic cartridge (no dump given).
if(KESTRIX_RECOMP_IMAGE)
  set(_from_synthetic 0)
else()
  set(_from_synthetic 1)
endif()
foreach(_t generated_recomp_image_test generated_shell_frames_itest)
  if(TARGET ${_t})
    add_dependencies(${_t} kx_synthetic_cartridge)
    target_link_libraries(${_t} PRIVATE kx_recomp_tool)
    target_compile_definitions(${_t} PRIVATE
      PROGRAM_SYNTHETIC_ROM="${KESTRIX_SYNTHETIC_CARTRIDGE}"
      PROGRAM_MANIFEST="${PROJECT_SOURCE_DIR}/generated/routines.manifest"
      PROGRAM_ORACLE="${PROJECT_SOURCE_DIR}/generated/cartridge/oracle.txt"
      PROGRAM_FROM_SYNTHETIC=${_from_synthetic})
  endif()
endforeach()
# The frame fixture of the whole-frame comparison and its benchmark.
set(_shell_frames ${CMAKE_CURRENT_BINARY_DIR}/generated/shell_frames.bin)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
kestrix_assemble(OUTPUT ${_shell_frames}
                 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/generated/shell_frames.s
                 CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/generated/shell_frames.cfg)
add_custom_target(generated_shell_frames_fixture DEPENDS ${_shell_frames} kx_synthetic_cartridge)
set(KESTRIX_SHELL_FRAMES_FIXTURE ${_shell_frames} CACHE INTERNAL "")
if(TARGET generated_shell_frames_itest)
  add_dependencies(generated_shell_frames_itest generated_shell_frames_fixture)
  target_compile_definitions(generated_shell_frames_itest PRIVATE SHELL_FRAMES_FIXTURE="${_shell_frames}")
endif()
