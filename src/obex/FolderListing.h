#pragma once
// The phone's "x-obex/folder-listing" object and the entry record the server keeps per file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obex/ObexUtility.h"

namespace fonexor {

struct FILEOBJ {
    std::u16string name;                      // at most kMaxNameChars from the parser
    std::optional<std::u16string> shortName;  // none from the parser
    std::int32_t size = 0;
    std::uint32_t attributes = 0;
    DATE creationTime = 0;
    DATE lastAccessTime = 0;
    DATE lastWriteTime = 0;
    std::int32_t index = 0;
};

using FileObjList = std::vector<FILEOBJ>;

enum FillResult : int {
    kFillOutOfMemory = 0,
    kFillEntries = 1,
    kFillNoEntries = 2,
    kFillEmptyText = 3,
    kFillInvalidName = 4,
};

inline constexpr std::size_t kMaxNameChars = 127;

// Parses a listing, appending one record per file or folder. Not a general XML parser: it
// relies on the layout phones produce (declaration, document type, start tag, then one element
// per entry). A byte that is not valid UTF-8 in a name gives kFillInvalidName when strictNames
// is set, else it is read as Windows-1252. Entries whose names cannot be addressed on the phone
// ("", ".", "..", or containing '/', '\' or NUL) are left out.
int FillFILEOBJ(FileObjList& list, std::string_view text, bool strictNames);

// Windows-1252 byte -> UTF-16.
char16_t Cp1252ToUtf16(std::uint8_t byte);

}  // namespace fonexor
