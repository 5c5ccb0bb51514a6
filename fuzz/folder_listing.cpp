// Parses arbitrary text as a folder listing, in both name modes, and checks the records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "obex/FolderListing.h"

using namespace fonexor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool strict : {false, true}) {
        FileObjList list;
        const int r = FillFILEOBJ(list, text, strict);
        // The result codes form a range from kFillOutOfMemory up to kFillInvalidName.
        if (r < kFillOutOfMemory || r > kFillInvalidName) std::abort();
        // Entries must be present exactly when kFillEntries is returned; only kFillInvalidName may
        // come with or without them.
        if ((r == kFillEntries) != !list.empty() && r != kFillInvalidName) std::abort();
        for (const auto& e : list) {
            // Records must hold these limits in both modes, even after kFillInvalidName.
            if (e.name.empty() || e.name.size() > kMaxNameChars || e.size < 0) std::abort();
            (void)OLE2Local(e.lastWriteTime);
            (void)WinAttribToRWD(e.attributes);
        }
    }
    return 0;
}
