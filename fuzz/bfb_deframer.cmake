fonexor_fuzz_target(bfb_deframer ${PROJECT_SOURCE_DIR}/fuzz/bfb_deframer.cpp fonexor_obex)
