fonexor_fuzz_target(obex_response ${PROJECT_SOURCE_DIR}/fuzz/obex_response.cpp fonexor_obex)
