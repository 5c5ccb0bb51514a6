# The private bus of the tests, the bridge and the general object.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PrivateBus.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/ScopedConfigDir.cpp)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(${name} PRIVATE fonexor_dbus)
