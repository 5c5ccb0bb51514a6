/*
 * Answers text lookups by language and id from a hash index that is built once, on first use, from
 * the compiled-in message table and only read afterwards.
 */
#include "objects/CMessageLoader.h"

#include <unordered_map>

#include "objects/MessageTableData.h"

namespace fonexor {
namespace {

struct Index {
    std::unordered_map<uint32_t, const char*> texts;  // key: language << 16 | id
    std::unordered_map<uint16_t, bool> languages;
};

const Index& TheIndex() {
    static const Index index = [] {
        Index ix;
        for (size_t i = 0; i < detail::kMessageTableEntryCount; ++i) {
            const auto& e = detail::kMessageTableEntries[i];
            // emplace keeps the first text if a key occurs twice.
            ix.texts.emplace(uint32_t{e.language} << 16 | e.id, e.text);
            ix.languages[e.language] = true;
        }
        return ix;
    }();
    return index;
}

}  // namespace

std::string CMessageLoader::LoadString(uint32_t id) const {
    return LoadString(Language(), id);
}

bool CMessageLoader::HasTable(uint16_t language) {
    return TheIndex().languages.count(language) != 0;
}

std::string CMessageLoader::LoadString(uint16_t language, uint32_t id) {
    // A larger id would spill into the language half of the key: language 2 with id 0x10005 would
    // give 0x30005, which is id 5 of language 3.
    if (id > 0xFFFF) return {};
    const auto& texts = TheIndex().texts;
    auto it = texts.find(uint32_t{language} << 16 | id);
    return it == texts.end() ? std::string() : std::string(it->second);
}

CMessageLoader& GlobalMessageLoader() {
    static CMessageLoader loader(2057);
    return loader;
}

}  // namespace fonexor
