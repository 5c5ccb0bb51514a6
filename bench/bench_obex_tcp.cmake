# Starts the simulator binary through the test helper.
target_sources(bench_obex_tcp PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PhoneSimProcess.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/ScopedConfigDir.cpp)
target_include_directories(bench_obex_tcp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_obex_tcp PRIVATE fonexor_obex)
add_dependencies(bench_obex_tcp fonexor-phonesim)
