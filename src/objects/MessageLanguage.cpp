/*
 * Turns a locale name or a stored setting into the numeric language id of a message loader. Locale
 * names are first reduced to their primary language, so regions make no difference. At start a
 * selectable setting wins over the locale, and 2057 is the last resort.
 */
#include "objects/MessageLanguage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "core/ConfigKeys.h"
#include "objects/CMessageLoader.h"
#include "platform/SettingsStore.h"

namespace fonexor {

std::string UserLocaleName() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

std::string PrimaryLanguage(std::string_view localeName) {
    // Without a separator find_first_of gives npos, and substr then takes the whole name.
    // "C.UTF-8" is cut to "c" and so counts as no language.
    size_t end = localeName.find_first_of("_.@-");
    std::string primary(localeName.substr(0, end));
    std::transform(primary.begin(), primary.end(), primary.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (primary == "c" || primary == "posix") return {};
    return primary;
}

// Knows fewer languages than GlobalLanguageFromLocale: "it_IT" gives 2057 here but 1040 there.
uint16_t ObjectLanguageFromLocale(std::string_view localeName) {
    std::string primary = PrimaryLanguage(localeName);
    if (primary == "de") return 1031;
    if (primary == "es") return 3082;
    if (primary == "fr") return 1036;
    return 2057;
}

uint16_t GlobalLanguageFromLocale(std::string_view localeName) {
    // "no" and "nb" share 1044. As the region is already gone, "pt_BR" gives 2070 just like
    // "pt_PT".
    static constexpr std::array<std::pair<std::string_view, uint16_t>, 21> kMap{{
        {"ar", 1025}, {"ca", 1027}, {"cs", 1029}, {"da", 1030}, {"de", 1031}, {"el", 1032},
        {"es", 3082}, {"fi", 1035}, {"fr", 1036}, {"he", 1037}, {"hu", 1038}, {"it", 1040},
        {"nl", 1043}, {"no", 1044}, {"nb", 1044}, {"pl", 1045}, {"pt", 2070}, {"ru", 1049},
        {"sv", 1053}, {"tr", 1055}, {"iw", 1037},  // "iw": the old code for Hebrew
    }};
    std::string primary = PrimaryLanguage(localeName);
    for (const auto& [code, id] : kMap) {
        if (primary == code) return id;
    }
    return 2057;
}

bool IsSelectableLanguage(uint32_t languageId) {
    // Includes ids that no locale leads to, such as 1033 and 1046; those can only be chosen
    // explicitly.
    static constexpr std::array<uint16_t, 25> kIds{
        1025, 1027, 1029, 1030, 1031, 1032, 1033, 1035, 1036, 1037, 1038, 1040, 1043,
        1044, 1045, 1046, 1049, 1053, 1055, 2057, 2058, 2068, 2070, 3082, 3084};
    return std::find(kIds.begin(), kIds.end(), languageId) != kIds.end();
}

uint16_t StartupMessageLanguage(const SettingsStore& settings, std::string_view localeName) {
    for (SettingsBranch branch : {SettingsBranch::User, SettingsBranch::Machine}) {
        uint32_t value = 0;
        // The full 32-bit value is checked before it is narrowed: 66567 would become 1031 if cut
        // to 16 bits, but is refused here. A missing or refused user value moves on to the machine
        // branch.
        if (settings.ReadDword(branch, config::kServerKey, config::kLanguage, value) ==
                SettingsStatus::Ok &&
            IsSelectableLanguage(value)) {
            return static_cast<uint16_t>(value);
        }
    }
    return GlobalLanguageFromLocale(localeName);
}

void InitGlobalMessageLanguage(const SettingsStore& settings) {
    GlobalMessageLoader().SetLanguage(StartupMessageLanguage(settings, UserLocaleName()));
}

}  // namespace fonexor
