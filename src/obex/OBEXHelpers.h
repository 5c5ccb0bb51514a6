#pragma once
// The OBEX client engine: builds request packets header by header in one buffer, hands each to
// the transport, parses the response in place, and runs the multi-packet procedures (connect
// with a target, SetPath walk, Body chunks out and in, folder listings, abort).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "automation/HResult.h"
#include "obex/FolderListing.h"
#include "obex/ObexPacket.h"
#include "obex/TransportLayer.h"

namespace fonexor {

class OBEXHelpers {
  public:
    // Receives each piece of an object; a failure stops the transfer (Abort is sent).
    using Sink = std::function<HRESULT(std::span<const std::uint8_t>)>;
    // Fills up to `want` bytes and reports how many it gave.
    using Source = std::function<HRESULT(std::uint8_t* to, std::size_t want, std::size_t& got)>;

    // Largest folder listing accepted; a phone announcing more is treated as a broken link.
    static constexpr std::size_t kMaxListingBytes = 8u << 20;

    OBEXHelpers() = default;

    HRESULT SetTransportLayer(TransportLayer* transport);
    TransportLayer* Transport() const { return transport_; }
    void ResetCursor() { packet_.Reset(); }

    HRESULT PhysicalConnect(const std::string& deviceId);
    HRESULT PhysicalDisconnect();
    HRESULT GetDeviceInfo(std::string& text);

    // connectionId becomes 1 (file system) or 2 (IrMC).
    HRESULT Connect(std::int32_t* connectionId, bool irmc);
    HRESULT Disconnect(std::int32_t connectionId);
    HRESULT ObexCancel(std::int32_t) { return OpAbort(); }

    // One exchange of the packet built so far. Continue and Success come back as kHrContinue
    // and kHrSuccess; the response stays readable through Response() and FindHd.
    HRESULT Operation(std::uint8_t opcode, std::uint32_t timeoutMs);
    // Walks to the folder of `path`, leaving a Name header for its last element in the packet
    // (none for "*"); with `create` the last element is a folder to create and enter.
    HRESULT OpSetPath(std::int32_t connectionId, const std::u16string& path, std::uint8_t opcode,
                      bool create);

    HRESULT GetFile(const Sink& sink, std::uint32_t timeoutMs);
    // S_OK with entries, S_FALSE for an empty folder, or an error.
    HRESULT Dir(FileObjList& list);
    HRESULT PutFile(std::uint64_t size, const Source& source, std::uint32_t timeoutMs);

    // The header with the id in the last response, searched from `from`.
    HRESULT FindHd(std::uint8_t id, obex::Header& header, std::size_t from = 3) const;
    std::span<const std::uint8_t> Response() const { return {response_.data(), responseLength_}; }

    // Request headers.
    void AddConnectHd() { packet_.AddConnectFields(); }
    HRESULT AddNameHd(std::u16string_view name, std::uint8_t opcode);
    void AddTypeHd(std::string_view type) { packet_.AddType(type); }
    void AddDWHd(std::uint8_t id, std::uint32_t value) { packet_.AddDword(id, value); }
    bool AddTimeHd(DATE date) { return packet_.AddTime(date); }
    void AddDescriptionHd(std::u16string_view text) { packet_.AddDescription(text); }
    void AddTargetHd(std::span<const std::uint8_t> bytes) {
        packet_.AddBytes(obex::kHdTarget, bytes);
    }
    void AddApplHd(std::uint8_t tag, std::uint32_t value) { packet_.AddApplDword(tag, value); }
    void AddApplHdByte(std::uint8_t tag, std::uint8_t value) { packet_.AddApplByte(tag, value); }
    void AddApplHd(std::uint8_t tag, std::u16string_view text) {
        packet_.AddApplWideText(tag, text);
    }
    void AddApplHd(std::uint8_t tag, std::string_view text) { packet_.AddApplText(tag, text); }
    void AddApplHd(std::string_view action, std::u16string_view source,
                   std::u16string_view destination) {
        packet_.AddApplAction(action, source, destination);
    }
    HRESULT CreateProtocolFormat(std::u16string_view volume) {
        return packet_.CreateProtocolFormat(volume);
    }
    HRESULT CreateProtocolGetCapacity(std::u16string_view volume, std::uint8_t which) {
        return packet_.CreateProtocolGetCapacity(volume, which);
    }
    HRESULT CreateProtocolCreateStdDir(std::u16string_view volume) {
        return packet_.CreateProtocolCreateStdDir(volume);
    }

    // Maximum packet length minus what the packet already holds.
    long FreeSpace() const {
        return static_cast<long>(maxPacket_) - static_cast<long>(packet_.Size());
    }
    std::uint16_t MaxPacket() const { return maxPacket_; }
    const std::u16string& CurrentFolder() const { return currentFolder_; }
    // Names that are not valid UTF-8 make Dir fail instead of being read as Windows-1252.
    void SetStrictNames(bool on) { strictNames_ = on; }

  private:
    HRESULT OpAbort();
    HRESULT SetPath(std::uint8_t flags, const std::u16string* name);
    bool CheckForIrmcCancel();

    TransportLayer* transport_ = nullptr;
    obex::PacketBuilder packet_;
    std::vector<std::uint8_t> response_;
    std::size_t responseLength_ = 0;
    std::uint16_t maxPacket_ = obex::kMinPacket;
    std::u16string currentFolder_ = u"\\";
    // After a failed SetPath the phone's folder is not known for sure: start the next walk at
    // the root rather than address a name relative to the wrong folder.
    bool folderUnknown_ = false;
    bool strictNames_ = false;
};

// Splits "\a\b\" or "\a\b\c.txt" into its elements.
std::vector<std::u16string> SplitObexPath(std::u16string_view path);
// "\a\b\" -> "\a\"; false at the root.
bool BackUpALevel(std::u16string& folder);

}  // namespace fonexor
