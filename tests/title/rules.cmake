# The cheats work only on the dump whose digest the build names. Their test builds the cheats
# module once more with the digest of the synthetic image that the test generates (bytes
# (7i + (i >> 11) + 13 (i >> 19)) mod 256 over 0x280000 bytes).
if(TARGET title_cheats_test)
  set(_kx_cheats_sha "ade7b42e45aa0fe92893cbd042455f19b25484adaf51b7ceb6a020a5391c1b57")
  target_sources(title_cheats_test PRIVATE ${PROJECT_SOURCE_DIR}/title/quirn_cheats.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/title/quirn_cheats.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/title/cheats_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "KESTRIX_ROM_SHA256=\"${_kx_cheats_sha}\"")
endif()
