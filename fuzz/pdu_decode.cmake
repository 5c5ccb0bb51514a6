# The codec is pure code: the target links just its sources, not the whole AT layer.
add_library(fonexor_pdu_codec STATIC
  ${PROJECT_SOURCE_DIR}/src/at/CGsmConverter.cpp
  ${PROJECT_SOURCE_DIR}/src/automation/Bstr.cpp
  ${PROJECT_SOURCE_DIR}/src/at/SmsPdu.cpp
  ${PROJECT_SOURCE_DIR}/src/at/ShortMessage.cpp)
target_include_directories(fonexor_pdu_codec PUBLIC ${PROJECT_SOURCE_DIR}/src)
fonexor_fuzz_target(pdu_decode ${PROJECT_SOURCE_DIR}/fuzz/pdu_decode.cpp fonexor_pdu_codec)
