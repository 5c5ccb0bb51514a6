#pragma once
// "COMn" port names stay the names of the whole system; the settings map each one to a device:
//
//   [Software\Tevrano\Phonexa\Ports]  (machine branch)
//   "COM1"="/dev/ttyUSB0"
//   "COM7"="/tmp/sim/phone;lines=/tmp/sim/lines.sock;virtual;bluetooth"
//
// `lines=` names the line-state socket of a device without modem lines (a pty); `virtual` marks
// an IrCOMM-like port whose line settings are left alone; `bluetooth` an rfcomm port. The map
// is read at every open, so a re-pointed entry takes effect at the next connect.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ISerialDevice.h"
#include "platform/SettingsStore.h"

namespace fonexor {

inline constexpr const char* kPortsKey = "Software\\Tevrano\\Phonexa\\Ports";

struct PortMapEntry {
    std::string device;
    std::string linesSocket;
    bool virtualPort = false;
    bool bluetooth = false;

    bool operator==(const PortMapEntry&) const = default;
};

// nullopt for an empty device path or an unknown option.
std::optional<PortMapEntry> ParsePortMapEntry(std::string_view text);
std::string FormatPortMapEntry(const PortMapEntry& entry);

// "com3" -> "COM3"; nullopt for anything that is not "COM" and 1-3 digits (1..255).
std::optional<std::string> NormalisePortName(std::string_view name);

std::optional<PortMapEntry> LookupPort(const SettingsStore& settings, std::string_view portName);
// Every valid entry, by port name.
std::vector<std::pair<std::string, PortMapEntry>> ListPorts(const SettingsStore& settings);
SettingsStatus WritePort(SettingsStore& settings, std::string_view portName,
                         const PortMapEntry& entry);

// Opens mapped ports as termios devices, reading the map from the store the environment names.
class PortMapOpener : public ISerialOpener {
  public:
    SerialPortFlags Flags(const std::string& portName) override;
    std::unique_ptr<ISerialDevice> Open(const std::string& portName, uint32_t& lastError) override;
};

// The opener used when a caller gives none.
ISerialOpener& DefaultSerialOpener();

}  // namespace fonexor
