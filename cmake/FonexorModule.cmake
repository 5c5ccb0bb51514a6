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
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  # List-valued properties do not survive gtest_discover_tests (it splits them into property
  # names), so they are set on the discovered tests by an include file that runs after it.
  set(labels "${name};${T_LABELS}")
  set(env "FONEXOR_BUILD_DIR=${PROJECT_BINARY_DIR};FONEXOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_properties.cmake)
  file(WRITE ${props}
    "if(${name}_tests_TESTS)\n"
    "  set_tests_properties(\${${name}_tests_TESTS} PROPERTIES\n"
    "    LABELS [==[${labels}]==] ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# fonexor_fuzz_target(NAME SOURCE LIBS ...): a libFuzzer binary fuzz_NAME.
function(fonexor_fuzz_target name source)
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
