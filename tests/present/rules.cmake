# The host's presenter choice is checked on the whole program (the test host of tests/host).
if(TARGET present_host_presenter_itest AND TARGET kestrix_testhost)
  add_dependencies(present_host_presenter_itest kestrix_testhost)
  target_compile_definitions(present_host_presenter_itest PRIVATE KESTRIX_TESTHOST="$<TARGET_FILE:kestrix_testhost>"
                                                                  KESTRIX_SDL3_LIBDIR="${KESTRIX_SDL3_PREFIX}/lib")
endif()
