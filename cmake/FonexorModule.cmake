# fonexor_module(NAME DEPS ...): a static library fonexor_NAME of every .cpp in the calling
# folder (and its subfolders).
function(fonexor_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(fonexor_${name} STATIC ${srcs})
  target_include_directories(fonexor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fonexor_${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# fonexor_test_suite(NAME LIBS ... [LABELS ...]): one gtest binary NAME_tests of every *_test.cpp
# in the calling folder.
function(fonexor_test_suite name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_executable(${name}_tests ${srcs} ${helpers})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${name};${T_LABELS}" TIMEOUT 300
    ENVIRONMENT "FONEXOR_BUILD_DIR=${PROJECT_BINARY_DIR};FONEXOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# fonexor_fuzz_target(NAME SOURCE LIBS ...): a libFuzzer binary fuzz_NAME.
function(fonexor_fuzz_target name source)
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
