// The settings file parser takes whatever a person typed. Whatever it reads must write back in
// a form that reads the same again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fonexor::SettingsFile first = fonexor::SettingsFile::Parse(text);
    std::string once = first.Serialise("machine");
    fonexor::SettingsFile second = fonexor::SettingsFile::Parse(once);
    std::string twice = second.Serialise("machine");
    if (once != twice) std::abort();
    // Every value the first reading found survives with its type and data.
    for (const auto& key : first.List("").subkeys) {
        for (const auto& [name, value] : first.List(key).values) {
            const fonexor::SettingValue* again = second.FindValue(key, name);
            if (!again || !(*again == value)) std::abort();
        }
    }
    return 0;
}
