// fonexorctl config: read and change the settings store.

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "CommandRegistry.h"
#include "core/ConfigKeys.h"
#include "platform/SettingsStore.h"

namespace fonexor::ctl {
namespace {

constexpr const char* kUsage =
    "get [--user] KEY NAME | set [--user] KEY NAME DATA [--type sz|dword|binary] | "
    "delete [--user] KEY [NAME] | list [--user] [KEY]";

// KEY is relative to the product key unless it starts with a separator.
std::string FullKey(const std::string& key) {
    // A leading separator makes the key absolute. A separator alone normalises to an empty key and
    // is refused here, so the root of the store cannot be named.
    if (!key.empty() && (key[0] == '\\' || key[0] == '/')) {
        auto norm = NormaliseSettingsKey(key);
        if (!norm || norm->empty()) throw UsageError("invalid key '" + key + "'");
        return *norm;
    }
    // An empty KEY also comes this way, as when list is given none, and stands for the product
    // key.
    auto norm = NormaliseSettingsKey(std::string(config::kProductKey) + "\\" + key);
    if (!norm) throw UsageError("invalid key '" + key + "'");
    return *norm;
}

const char* TypeName(SettingType t) {
    switch (t) {
        case SettingType::Text:
            return "sz";
        case SettingType::Dword:
            return "dword";
        case SettingType::Binary:
            return "binary";
    }
    return "?";
}

// The bytes 0x8a and 0x02 become "8a,02", a form ParseBinary reads back; no bytes give an empty
// string.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) s += fmt::format("{}{:02x}", i ? "," : "", bytes[i]);
    return s;
}

// A dword stays a JSON number, while text and binary both become strings, so a reader needs the
// "type" field to tell those two apart.
Json DataJson(const SettingValue& v) {
    switch (v.type) {
        case SettingType::Text:
            return v.text;
        case SettingType::Dword:
            return v.dword;
        case SettingType::Binary:
            return HexBytes(v.bytes);
    }
    return nullptr;
}

void FieldsOf(Output& out, const std::string& key, const std::string& name, const SettingValue& v) {
    out.Field("key", key);
    out.Field("name", name);
    out.Field("type", TypeName(v.type));
    out.Field("data", DataJson(v));
}

std::string DataText(const SettingValue& v) {
    return v.type == SettingType::Dword  ? std::to_string(v.dword)
           : v.type == SettingType::Text ? v.text
                                         : HexBytes(v.bytes);
}

// Accepts the signed and the unsigned range of 32 bits and stores the bit pattern: "-1" becomes
// 0xFFFFFFFF and "4294967295" gives the same value.
uint32_t ParseDword(const std::string& s) {
    if (s.empty()) throw UsageError("a dword needs a number");
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoll and strtoull set errno on overflow but never clear it, so an old value would look
    // like a failure.
    errno = 0;
    // Negative numbers get their own branch because strtoull accepts a minus sign and wraps the
    // result. They are decimal only.
    if (s[0] == '-') {
        long long v = std::strtoll(begin, &end, 10);
        if (errno || *end || v < INT32_MIN) throw UsageError("'" + s + "' is not a 32-bit number");
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8. If nothing could be
    // converted, end stays at the start, so *end is not NUL and the input is refused.
    unsigned long long v = std::strtoull(begin, &end, 0);
    if (errno || *end || v > UINT32_MAX || s[0] == '+' || s[0] == ' ') {
        throw UsageError("'" + s + "' is not a 32-bit number");
    }
    return static_cast<uint32_t>(v);
}

// Separators are dropped before the digits are paired, so "8a,02", "8a:02" and "8a02" all give the
// bytes 0x8a and 0x02. An empty string gives no bytes.
std::vector<uint8_t> ParseBinary(const std::string& s) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : s) {
        if (c == ',' || c == ' ' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw UsageError("binary data must be hex bytes such as 8a,02");
        }
        digits += c;
    }
    // "8a,2" leaves three digits and is refused; pairing them regardless of the separators would
    // leave half a byte.
    if (digits.size() % 2) throw UsageError("binary data needs two hex digits per byte");
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Turns a store status into the exception that ends the command with exit code 1. Any status
// besides Ok, IoError and Invalid is reported as not found.
void Check(SettingsStatus s, const std::string& what) {
    if (s == SettingsStatus::Ok) return;
    HRESULT hr = s == SettingsStatus::IoError   ? E_ACCESSDENIED
                 : s == SettingsStatus::Invalid ? E_INVALIDARG
                                                : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    throw CommandFailure(what + ": " + SettingsStatusText(s), hr);
}

int Run(CommandContext& ctx) {
    // The options are taken out first, because Positionals would refuse them as unknown. Its upper
    // limit of 4 fits the longest form, "set KEY NAME DATA".
    const SettingsBranch branch =
        ctx.args.Flag("--user") ? SettingsBranch::User : SettingsBranch::Machine;
    std::optional<std::string> type = ctx.args.Option("--type");
    std::vector<std::string> pos = ctx.args.Positionals(1, 4);
    const std::string& verb = pos[0];
    SettingsStore store = SettingsStore::FromEnvironment();
    // Counts the arguments after the verb. Positionals guarantees at least one word, so the
    // subtraction cannot wrap below zero.
    auto need = [&](size_t min, size_t max) {
        if (pos.size() - 1 < min) throw UsageError("config " + verb + ": missing argument");
        if (pos.size() - 1 > max) throw UsageError("config " + verb + ": too many arguments");
    };
    if (type && verb != "set") throw UsageError("--type belongs to config set");

    if (verb == "get") {
        need(2, 2);
        std::string key = FullKey(pos[1]);
        SettingValue v;
        Check(store.Read(branch, key, pos[2], v), key + "\\" + pos[2]);
        if (ctx.out.IsJson()) {
            FieldsOf(ctx.out, key, pos[2], v);
        } else {
            ctx.out.Text("data", DataText(v));
        }
        return kExitOk;
    }
    if (verb == "set") {
        need(3, 3);
        std::string key = FullKey(pos[1]);
        // Without --type the data is stored as text, even if it looks like a number.
        std::string t = type.value_or("sz");
        SettingValue v;
        if (t == "sz") {
            if (pos[3].find('\0') != std::string::npos) throw UsageError("text contains NUL");
            v = SettingValue::Text(pos[3]);
        } else if (t == "dword") {
            v = SettingValue::Dword(ParseDword(pos[3]));
        } else if (t == "binary") {
            v = SettingValue::Binary(ParseBinary(pos[3]));
        } else {
            throw UsageError("--type must be sz, dword or binary");
        }
        // Control characters are refused before anything is written. The cast matters: where char
        // is signed, the bytes of UTF-8 letters would be negative and be refused too.
        for (char c : pos[2]) {
            if (static_cast<unsigned char>(c) < 0x20) throw UsageError("invalid value name");
        }
        Check(store.Write(branch, key, pos[2], v), key + "\\" + pos[2]);
        // Scripts get back what was stored; people get silence, as from any setter.
        if (ctx.out.IsJson()) FieldsOf(ctx.out, key, pos[2], v);
        return kExitOk;
    }
    if (verb == "delete") {
        need(1, 2);
        std::string key = FullKey(pos[1]);
        // The count decides, not the content: "delete KEY" removes the key itself, while an empty
        // NAME still counts as a name and goes to DeleteValue.
        if (pos.size() == 3) {
            Check(store.DeleteValue(branch, key, pos[2]), key + "\\" + pos[2]);
        } else {
            Check(store.DeleteKey(branch, key), key);
        }
        return kExitOk;
    }
    if (verb == "list") {
        need(0, 1);
        std::string key = FullKey(pos.size() == 2 ? pos[1] : "");
        SettingsKeyListing listing;
        Check(store.List(branch, key, listing), key);
        std::vector<std::vector<Json>> rows;
        // The cells of a row are matched to the column names by position, so their order must
        // follow the header list given to Table.
        for (const auto& [name, value] : listing.values) {
            rows.push_back({name, TypeName(value.type), DataJson(value)});
        }
        ctx.out.Field("key", key);
        ctx.out.Field("subkeys", listing.subkeys);
        ctx.out.Table("values", {"name", "type", "data"}, std::move(rows));
        return kExitOk;
    }
    throw UsageError("unknown config action '" + verb + "'");
}

}  // namespace
}  // namespace fonexor::ctl

FONEXORCTL_COMMAND(config, "config", "read and change settings", fonexor::ctl::kUsage,
                   fonexor::ctl::Run)
