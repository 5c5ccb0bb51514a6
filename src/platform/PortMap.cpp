/*
 * Translates between port names, their text entries in the settings and opened devices.
 * NormalisePortName checks and upper-cases a name before LookupPort, ListPorts or WritePort uses
 * it, and ParsePortMapEntry and FormatPortMapEntry convert the entry text. PortMapOpener builds on
 * LookupPort and reads the store again on each call, so it holds no state of its own.
 */
#include "platform/PortMap.h"

#include <cctype>

#include "automation/HResult.h"
#include "platform/TermiosSerialDevice.h"

namespace fonexor {
namespace {

// The casts to unsigned char are needed because std::isspace is undefined for negative char
// values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// Splits at semicolons: the first part is the device, the rest are options in any order.
// "/dev/ttyUSB0; virtual;" gives that device with virtualPort set, as parts are trimmed and empty
// options skipped. A bare "lines=" fails the size test and is refused like an unknown option.
std::optional<PortMapEntry> ParsePortMapEntry(std::string_view text) {
    PortMapEntry entry;
    bool first = true;
    while (true) {
        const size_t semi = text.find(';');
        const std::string_view part = Trim(text.substr(0, semi));
        if (first) {
            if (part.empty()) return std::nullopt;
            entry.device = std::string(part);
            first = false;
        } else if (part == "virtual") {
            entry.virtualPort = true;
        } else if (part == "bluetooth") {
            entry.bluetooth = true;
        } else if (part.starts_with("lines=") && part.size() > 6) {
            entry.linesSocket = std::string(part.substr(6));
        } else if (!part.empty()) {
            return std::nullopt;
        }
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return entry;
}

std::string FormatPortMapEntry(const PortMapEntry& entry) {
    std::string text = entry.device;
    if (!entry.linesSocket.empty()) text += ";lines=" + entry.linesSocket;
    if (entry.virtualPort) text += ";virtual";
    if (entry.bluetooth) text += ";bluetooth";
    return text;
}

std::optional<std::string> NormalisePortName(std::string_view name) {
    // Four to six characters leave one to three digits, so the number stays at or below 999 and
    // cannot overflow.
    if (name.size() < 4 || name.size() > 6) return std::nullopt;
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!upper.starts_with("COM")) return std::nullopt;
    int number = 0;
    for (size_t i = 3; i < upper.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return std::nullopt;
        number = number * 10 + (upper[i] - '0');
    }
    // A leading zero is refused, so "COM01" cannot become a second name for "COM1".
    if (number < 1 || number > 255 || upper[3] == '0') return std::nullopt;
    return upper;
}

std::optional<PortMapEntry> LookupPort(const SettingsStore& settings, std::string_view portName) {
    auto name = NormalisePortName(portName);
    if (!name) return std::nullopt;
    std::string text;
    if (settings.ReadText(SettingsBranch::Machine, kPortsKey, *name, text, 0) != SettingsStatus::Ok)
        return std::nullopt;
    return ParsePortMapEntry(text);
}

std::vector<std::pair<std::string, PortMapEntry>> ListPorts(const SettingsStore& settings) {
    std::vector<std::pair<std::string, PortMapEntry>> ports;
    SettingsKeyListing listing;
    if (settings.List(SettingsBranch::Machine, kPortsKey, listing) != SettingsStatus::Ok)
        return ports;
    for (const auto& [valueName, value] : listing.values) {
        auto name = NormalisePortName(valueName);
        // Entries that cannot be used are skipped, so one bad value does not hide the other ports.
        if (!name || value.type != SettingType::Text) continue;
        if (auto entry = ParsePortMapEntry(value.text)) ports.emplace_back(*name, *entry);
    }
    return ports;
}

SettingsStatus WritePort(SettingsStore& settings, std::string_view portName,
                         const PortMapEntry& entry) {
    auto name = NormalisePortName(portName);
    // An entry without a device is refused here because ParsePortMapEntry would reject its text on
    // the next read.
    if (!name || entry.device.empty()) return SettingsStatus::Invalid;
    return settings.Write(SettingsBranch::Machine, kPortsKey, *name,
                          SettingValue::Text(FormatPortMapEntry(entry)));
}

SerialPortFlags PortMapOpener::Flags(const std::string& portName) {
    SerialPortFlags flags;
    if (auto entry = LookupPort(SettingsStore::FromEnvironment(), portName)) {
        flags.virtualPort = entry->virtualPort;
        // A device path such as "/dev/rfcomm0" counts as bluetooth even without the option.
        flags.bluetooth = entry->bluetooth || entry->device.find("rfcomm") != std::string::npos;
    }
    return flags;
}

std::unique_ptr<ISerialDevice> PortMapOpener::Open(const std::string& portName,
                                                   uint32_t& lastError) {
    auto entry = LookupPort(SettingsStore::FromEnvironment(), portName);
    // A malformed name, an absent value and an entry that does not parse all end here with the
    // same error code.
    if (!entry) {
        lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int err = 0;
    return TermiosSerialDevice::Open(entry->device, entry->linesSocket, lastError, err);
}

ISerialOpener& DefaultSerialOpener() {
    // Built on the first call and kept until the program ends; callers get a reference and must
    // not delete it.
    static PortMapOpener opener;
    return opener;
}

}  // namespace fonexor
