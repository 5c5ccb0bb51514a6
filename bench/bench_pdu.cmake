target_link_libraries(bench_pdu PRIVATE fonexor_at)
# The reference decoder, where its development package is installed.
pkg_check_modules(GAMMU QUIET IMPORTED_TARGET gammu)
if(GAMMU_FOUND)
  target_link_libraries(bench_pdu PRIVATE PkgConfig::GAMMU)
  target_compile_definitions(bench_pdu PRIVATE FONEXOR_BENCH_GAMMU=1)
endif()
