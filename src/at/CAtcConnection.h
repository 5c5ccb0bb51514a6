#pragma once
// The AT command link to one phone: opens the serial port, brings the phone into a known state
// (verbose error codes, echo off) and offers the primitives every AT feature is written in:
// write one command, collect the reply up to its final line, remember the phone's error number
// and map it to an ATC_E_ result. Replies are recognised by whole final lines only, unsolicited
// result lines are taken out before a reply is parsed, stale input is dropped before each
// command, and the reply buffer grows on demand up to kMaxReplyBytes.
//
// Used by the worker thread of its physical connection only; no lock of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "automation/HResult.h"
#include "platform/ISerialDevice.h"

namespace fonexor {

class CSerialPort;

// Storage kinds of GetIndexRange.
enum StorageType : int32_t {
    TYPE_RINGINGTONE = 0,
    TYPE_RINGINGVOLUME = 1,
    TYPE_RINGINGEVENT = 2,
    TYPE_OUTDOORDATA = 3,
    TYPE_APPOINTMENT = 4,
    TYPE_SMS = 5,
    TYPE_PHONEBOOK = 256,  // plus a phonebook type
};

class CAtcConnection {
  public:
    // Largest reply the channel collects; a reply that would pass it fails (ATC_E_PHONEFAILURE)
    // instead of looking like a dead link.
    static constexpr size_t kMaxReplyBytes = 1 << 20;
    static constexpr int32_t kNoError = -1;

    // `opener` opens the serial ports (the process's port map when null).
    explicit CAtcConnection(ISerialOpener* opener = nullptr);
    virtual ~CAtcConnection();
    CAtcConnection(const CAtcConnection&) = delete;
    CAtcConnection& operator=(const CAtcConnection&) = delete;

    // --- link life cycle --------------------------------------------------------------------
    // 1 (IrDA socket) or 2 (serial port); E_INVALIDARG otherwise; S_OK at once when done before.
    HRESULT CreateTransportLayer(int32_t transportDesc);
    // Opens "COMn" (or uses the lent device), syncs the speed and initialises the phone.
    // KLV_E_PORTUSED, KLV_E_INVALIDPORT, KLV_E_NOCONNECTION, or the sync result.
    HRESULT PhysicalConnect(const std::string& devId, ISerialDevice* lent = nullptr);
    // The two-attempt connect of ports above COM2: a normal attempt, then one as a virtual
    // (IrCOMM-like) port without initialisation.
    HRESULT _PhysicalConnectWin95(const std::string& devId, ISerialDevice* lent);
    // No IrDA sockets on this system: KLV_E_IRDASOCKETNOTSUPPORTED.
    HRESULT PhysicalConnectIrDA(const std::string& devId);
    HRESULT Connect();
    HRESULT DisConnect();
    HRESULT PhysicalDisconnect();
    bool IsConnected() const { return connected_; }
    // S_OK when the phone answers "AT+CGMM" with OK within 500 ms, else E_FAIL.
    HRESULT GetConnectionState();
    // The last read timed out: the link is dead rather than the phone refusing.
    bool IsSetDisconnectError() const { return lastPhoneError_ == KLV_E_NOCONNECTION; }
    // From the final error line of the last reply in the response buffer to its end ("" when
    // there is no transport or no error).
    std::string GetLastPhoneErrorText() const;
    void SetQuickSync(bool on) { quickSync_ = on; }
    CSerialPort* SerialPort() const { return port_.get(); }
    const std::string& DeviceId() const { return deviceId_; }
    bool IsIrComPort() const { return irComPort_; }
    uint32_t PBUnicode() const { return pbUnicode_; }

    // --- initialisation and mode commands (TRUE when the phone answered OK) -------------------
    bool _InitAfterSync();
    bool _SetErrorMode(int32_t errorMode);
    bool _SetEcho(bool on);
    bool _SetPDUMode();
    // The PIN never reaches a trace in the clear; a PIN that is not 4-8 digits is refused.
    bool _SetPIN(const std::string& pin);

    // --- the channel ----------------------------------------------------------------------
    // Writes bytes as they are (commands end in "\r\n"); returns the count written, 0 without a
    // transport. Input still queued from an earlier exchange is dropped first.
    size_t _AtcWriteOut(std::string_view bytes);
    // Writes `command` and tells whether all of it went out.
    bool _SendCommand(std::string_view command);
    // One transport read of up to `size` bytes, waiting up to 2 x timeOut for the first byte;
    // "RING" lines removed. 0 when nothing came.
    size_t _AtcReadIn(char* buffer, size_t size, uint32_t timeOut);
    // Collects the reply to the command just written into `reply` until the expected final
    // text ("OK\r": a line "OK"; a text without CR such as "> ": at a line start; null: any
    // data), an error final line, or the time-out budget is spent. Sets the last phone error in
    // every case: no error, the phone's number, KLV_E_NOCONNECTION on time-out. `cap` bounds the
    // reply; the caller's buffer form keeps room for a terminating zero when it can.
    bool _ReadUntilErrorOrTimeout(std::string& reply, const char* expected, uint32_t timeOut,
                                  size_t cap = kMaxReplyBytes);
    bool _ReadUntilErrorOrTimeout(char* buffer, size_t size, size_t& received, const char* expected,
                                  uint32_t timeOut);
    bool _WaitForOK(uint32_t timeOut);
    // Writes `command` and collects its reply into `reply` (expected "OK\r"); false on a short
    // write (E_FAIL for the caller) or a failed read (last phone error set).
    bool _Exchange(std::string_view command, std::string& reply, uint32_t timeOut = 500,
                   const char* expected = "OK\r");
    // The reply buffer of large replies (phonebooks, message lists, objects).
    std::string& ResponseBuffer() { return response_; }

    // --- the last phone error -----------------------------------------------------------------
    HRESULT _MapPhoneError() const;
    bool _ClearPhoneError() {
        lastPhoneError_ = kNoError;
        return true;
    }
    bool _IsKnownATCError() const;
    int32_t LastPhoneError() const { return lastPhoneError_; }
    void SetLastPhoneError(int32_t value) { lastPhoneError_ = value; }

    // --- identification and status ------------------------------------------------------------
    // Outputs may be null where the caller does not want the value; `charge` null skips the
    // battery query.
    HRESULT GetMobileInfo(std::string* manufacturer, std::string* mobileType, std::string* imei,
                          std::string* softVersion, int32_t* charge, bool refresh);
    HRESULT GetMobilePhoneName(std::string& name, bool refresh, bool clearError);
    HRESULT GetMobileManufacturer(std::string& name);
    HRESULT GetIMEI(std::string& imei, bool refresh);
    HRESULT _GetMobileManufacturer(std::string& name);
    HRESULT _GetIMEI(std::string& imei);
    HRESULT GetSoftwareVersion(std::string& version);
    HRESULT GetBatteryCharge(int32_t& charge);
    // level: rssi x 3 (0-93), 0 for "no value"; ber as the phone sent it (99: no value).
    HRESULT GetSignalQuality(int32_t& level, int32_t& ber);
    // S_OK with the numeric operator code, S_FALSE with "" when the phone reports none.
    HRESULT GetOperator(std::string& op);
    // The phone clock as its own text ("yy/MM/dd,hh:mm:ss[+zz]").
    HRESULT GetDateTime(std::string& text);
    // E_INVALIDARG for a text that is not of that form; "" sets nothing (S_OK).
    HRESULT SetDateTime(const std::string& text);
    HRESULT GetIndexRange(int32_t type, int32_t* min, int32_t* max);
    HRESULT GetInfoFromConnect(std::string& name);
    bool GetMobilePhoneNameFromPort(std::string& name);
    // Probes of a port that is not connected.
    static HRESULT GetDeviceName(const std::string& devId, std::string& name,
                                 ISerialOpener* opener = nullptr);
    static HRESULT GetDeviceInfo(const std::string& devId, std::string& name, bool& dsr,
                                 ISerialDevice* lent = nullptr, ISerialOpener* opener = nullptr);

    // Phone families, by the exact model name.
    bool _IsVelmstead(bool refresh);
    bool _IsVelmy(bool refresh);
    bool _IsOrvante(bool refresh);
    bool _IsTessaroBrunwald(bool refresh);
    bool _IsDECT(bool refresh);
    // The model the family predicates saw last (read by the worker thread).
    static std::string LastDetectedModel();
    const std::string& CachedModel() const { return model_; }
    const std::string& CachedManufacturer() const { return manufacturer_; }
    const std::string& CachedImei() const { return imei_; }

    // The model names of older phones with fixed melodies (ringing-tone range 0 to 0).
    static bool IsFixedMelodyModel(std::string_view model);

    // ==== Phonebook, short messages, PIN (CAtcConnectionPhonebook.cpp, ...Sms.cpp, ...Pin.cpp) ==
    // Declared here by their owners; they use the channel above.
    // Selects the message memories before a message operation; true when the phone took them.
    bool _SelectSMSMemory();
    // Index range of a phonebook (`type` is TYPE_PHONEBOOK plus the phonebook type).
    HRESULT _GetPhonebookIndexRange(int32_t type, int32_t& min, int32_t& max);
    // ==== end of phonebook, short messages, PIN ====

  private:
    enum class Chunk { Data, Nothing, Lost };
    // One read appended to `reply` (at most `cap` bytes in all).
    Chunk _ReadChunk(std::string& reply, size_t cap, uint32_t timeOut);
    void _Resync();
    void _Reset();
    HRESULT _OpenPort(const std::string& devId, bool irComPort, ISerialDevice* lent);
    // The single-line query pattern: clear the error, send, collect, take the first
    // information line. E_FAIL on a short write.
    HRESULT _Query(std::string_view command, std::string& answer);
    HRESULT _QueryModel(std::string& name);
    bool _IsFamily(std::string_view family, bool refresh, bool connectFirst);
    // Learns whether the phone is a DECT handset; KLV_E_NOCONNECTION when it did not answer.
    HRESULT _FamilyCheck(bool& dect);
    HRESULT _GetRingingRange(int32_t type, int32_t& min, int32_t& max);
    HRESULT _GetAppointmentRange(int32_t& min, int32_t& max);
    HRESULT _GetSmsRange(int32_t& min, int32_t& max);

    ISerialOpener* opener_;
    uint32_t pbUnicode_ = 0;
    bool ucs2_ = false;
    int32_t lastPhoneError_ = kNoError;
    std::unique_ptr<CSerialPort> port_;
    bool transportCreated_ = false;
    bool connected_ = false;
    // After a time-out the phone may still answer late: drain until quiet before the next
    // command so that the late answer is not taken for the next reply.
    bool needResync_ = false;
    // Answer prefix of the command last written ("+CGMM:"): such a line is never unsolicited.
    std::string ownPrefix_;
    std::string response_;
    std::string deviceId_;
    bool irComPort_ = false;
    std::string model_;
    std::string manufacturer_;
    std::string imei_;
    bool quickSync_ = false;

    // ==== Members of the phonebook, short messages and PIN operations ====
    // ==== end ====
};

}  // namespace fonexor
