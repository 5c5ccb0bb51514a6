#pragma once
// Choosing the language of the message texts: from the user's locale (LC_ALL, LC_MESSAGES,
// LANG, the first that is set and not empty) and from the "Language" setting.

#include <cstdint>
#include <string>
#include <string_view>

namespace fonexor {

class SettingsStore;

// The locale name the process runs under, "" when none is set.
std::string UserLocaleName();

// The primary language of a POSIX locale name ("de_AT.UTF-8@euro" -> "de"); "" for "C",
// "POSIX" and empty names.
std::string PrimaryLanguage(std::string_view localeName);

// The initial language of an object's loader: German 1031, Spanish 3082, French 1036, any other
// 2057.
uint16_t ObjectLanguageFromLocale(std::string_view localeName);

// The language of the global loader when no setting chooses one: twenty primary languages have
// their own id, any other gives 2057.
uint16_t GlobalLanguageFromLocale(std::string_view localeName);

// The ids ATCSetLanguage and the "Language" setting accept.
bool IsSelectableLanguage(uint32_t languageId);

// The global loader's language at server start: the "Language" value of the server key, the
// user's branch first, then the machine's, when it is a selectable id; else from the locale.
uint16_t StartupMessageLanguage(const SettingsStore& settings, std::string_view localeName);

// Sets the global loader from the settings and the process locale (once, at server start).
void InitGlobalMessageLanguage(const SettingsStore& settings);

}  // namespace fonexor
