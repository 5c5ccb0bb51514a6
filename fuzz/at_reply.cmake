# The reply parsers are pure code: the target links just their sources.
add_library(fonexor_at_reply_parsers STATIC
  ${PROJECT_SOURCE_DIR}/src/at/AtFinalResult.cpp
  ${PROJECT_SOURCE_DIR}/src/at/AtText.cpp
  ${PROJECT_SOURCE_DIR}/src/at/AtErrorMap.cpp
  ${PROJECT_SOURCE_DIR}/src/at/AtIdentityParsers.cpp)
target_include_directories(fonexor_at_reply_parsers PUBLIC ${PROJECT_SOURCE_DIR}/src)
fonexor_fuzz_target(at_reply ${PROJECT_SOURCE_DIR}/fuzz/at_reply.cpp fonexor_at_reply_parsers)
