#pragma once
// The text form of one settings branch, in the registry-export style a person can edit:
//
//   [Software\Tevrano\Phonexa]
//   "Port"="COM3"
//   "PBUnicode"=dword:00000001
//   "Service"=hex:8a,02
//
// Texts escape "\" and '"' with a backslash and control characters as \n, \r, \t or \xHH; a
// long hex list may continue on the next line after a trailing "\". "@" names the default
// value. Comments (";" or "#") and lines that cannot be read are kept and written back as
// they were, so a hand edit is never lost by a later write.

#include <string>
#include <string_view>
#include <vector>

#include "platform/SettingsStore.h"

namespace fonexor {

class SettingsFile {
  public:
    static SettingsFile Parse(std::string_view text);
    std::string Serialise(std::string_view branchName) const;

    // Key paths are normalised (see NormaliseSettingsKey); a key exists when its section or a
    // section below it is present.
    bool KeyExists(std::string_view key) const;
    const SettingValue* FindValue(std::string_view key, std::string_view name) const;
    SettingsKeyListing List(std::string_view key) const;

    // Each returns whether the document changed.
    bool CreateKey(std::string_view key);
    bool SetValue(std::string_view key, std::string_view name, const SettingValue& value);
    bool DeleteValue(std::string_view key, std::string_view name);
    bool DeleteKey(std::string_view key);

  private:
    struct Line {
        bool isValue = false;
        std::string name;  // value name when isValue
        SettingValue value;
        std::string raw;  // comment or unreadable line otherwise
    };
    struct Section {
        std::string path;
        std::vector<Line> lines;
    };
    Section* FindSection(std::string_view key);
    const Section* FindSection(std::string_view key) const;

    std::vector<std::string> preamble_;  // lines before the first section, headers excluded
    std::vector<Section> sections_;
};

}  // namespace fonexor
