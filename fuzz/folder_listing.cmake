fonexor_fuzz_target(folder_listing ${PROJECT_SOURCE_DIR}/fuzz/folder_listing.cpp fonexor_obex)
