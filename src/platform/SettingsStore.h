#pragma once
// The settings store that stands in for the registry: two branches (machine and user), each one
// text file of keys with typed values. Files live in $FONEXOR_CONFIG_DIR when set, else in
// $XDG_CONFIG_HOME/fonexor (default ~/.config/fonexor), as machine.reg and user.reg.
//
// Every read goes to the file; every write re-reads the file under an exclusive file lock,
// changes it and replaces it atomically (temporary file, fsync, rename), so two processes
// writing at once lose nothing. Key paths use "\" between parts (a "/" is taken as "\") and are
// compared without regard to ASCII case, like value names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fonexor {

enum class SettingsBranch { Machine, User };

enum class SettingType { Text, Dword, Binary };

struct SettingValue {
    SettingType type = SettingType::Text;
    std::string text;            // Text (UTF-8)
    uint32_t dword = 0;          // Dword
    std::vector<uint8_t> bytes;  // Binary

    // Size as a registry reader saw it: text with its terminating zero, 4 for a number.
    size_t StoredSize() const;
    // Raw bytes: text without terminator, a number little-endian, binary as is.
    std::vector<uint8_t> RawBytes() const;
    bool operator==(const SettingValue&) const = default;

    static SettingValue Text(std::string s);
    static SettingValue Dword(uint32_t v);
    static SettingValue Binary(std::vector<uint8_t> b);
};

enum class SettingsStatus {
    Ok,
    KeyMissing,    // the key does not exist
    ValueMissing,  // the key exists, the value does not
    TooLong,       // the value does not fit the reader's buffer: counts as missing
    WrongType,     // the value has another type: counts as missing
    Invalid,       // a bad key path or value name (writes)
    IoError,       // the file could not be read or written
};

// A status that a reader treats as "use the default".
inline bool IsMissing(SettingsStatus s) {
    return s != SettingsStatus::Ok;
}
const char* SettingsStatusText(SettingsStatus s);

struct SettingsKeyListing {
    std::vector<std::string> subkeys;  // direct subkey names, in file order
    std::vector<std::pair<std::string, SettingValue>> values;
};

class SettingsStore {
  public:
    // The store at the location the environment names (read at each call, so tests can switch
    // FONEXOR_CONFIG_DIR between cases).
    static SettingsStore FromEnvironment();
    static std::filesystem::path DefaultDirectory();

    explicit SettingsStore(std::filesystem::path directory);

    const std::filesystem::path& Directory() const { return dir_; }
    std::filesystem::path FilePath(SettingsBranch branch) const;

    bool KeyExists(SettingsBranch branch, std::string_view key) const;

    // Reads a value. `maxBytes` is the reader's buffer in bytes (0: no limit); a text needs
    // its length plus the terminating zero.
    SettingsStatus Read(SettingsBranch branch, std::string_view key, std::string_view name,
                        SettingValue& out, size_t maxBytes = 0) const;
    SettingsStatus ReadText(SettingsBranch branch, std::string_view key, std::string_view name,
                            std::string& out, size_t maxBytes) const;
    SettingsStatus ReadDword(SettingsBranch branch, std::string_view key, std::string_view name,
                             uint32_t& out) const;
    // Binary as raw bytes; a number or text is returned as its raw bytes too, as a registry
    // query of the bytes would.
    SettingsStatus ReadBytes(SettingsBranch branch, std::string_view key, std::string_view name,
                             std::vector<uint8_t>& out, size_t maxBytes = 0) const;

    // Creates the key with its missing parents (nothing else changes when it exists).
    SettingsStatus CreateKey(SettingsBranch branch, std::string_view key);
    // Writes a value, creating the key with its parents.
    SettingsStatus Write(SettingsBranch branch, std::string_view key, std::string_view name,
                         const SettingValue& value);
    SettingsStatus DeleteValue(SettingsBranch branch, std::string_view key, std::string_view name);
    // Deletes the key, its values and all its subkeys.
    SettingsStatus DeleteKey(SettingsBranch branch, std::string_view key);
    SettingsStatus List(SettingsBranch branch, std::string_view key, SettingsKeyListing& out) const;

  private:
    std::filesystem::path dir_;
};

// Normalises a key path: "/" becomes "\", repeated and outer separators go. Empty optional
// for a path with an empty, "." or ".." part or a control character.
std::optional<std::string> NormaliseSettingsKey(std::string_view key);

// A key-name part built from phone data: only the characters of an IMEI survive (digits, at
// most 17); anything else gives "Unknown".
std::string SanitiseImeiKeyPart(std::string_view imei);

}  // namespace fonexor
