# Pure parser and writer: the target links their sources only.
add_library(fonexor_settings_file STATIC
  ${PROJECT_SOURCE_DIR}/src/platform/SettingsFile.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/SettingsStore.cpp)
target_include_directories(fonexor_settings_file PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fonexor_settings_file PUBLIC fmt::fmt)
fonexor_fuzz_target(settings_file ${PROJECT_SOURCE_DIR}/fuzz/settings_file.cpp fonexor_settings_file)
