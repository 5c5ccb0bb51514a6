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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "at/AtIdentityParsers.h"
#include "at/SmsPdu.h"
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

// One phonebook entry of a mobile phone: index, number, name and a fourth text column that
// the system carries through without looking at it.
struct PhonebookEntry {
    int32_t index = -1;
    std::string number;
    std::u16string name;
    std::u16string extra;  // the fourth column; on a DECT handset's list the seventh
    // DECT handsets' lists only.
    std::u16string anniversary;
    int32_t vip = 0;
    int32_t melody = 0;
};

// One row of a message list.
struct ListedMessage {
    int32_t index = 0;
    int32_t smType = 0;
    std::u16string number;
    double date = 0.0;
    std::u16string text;
};

// One message of a step-wise listing: the raw PDU octets as the phone holds them.
struct SteppedMessage {
    std::vector<uint8_t> pdu;
    int32_t index = 0;
    int32_t smType = 0;
    int32_t storage = 0;
};

// SMType values and SMStorage bits; a type and storage bits combine in one value.
inline constexpr int32_t SM_REC_READ = 1;
inline constexpr int32_t SM_REC_UNREAD = 3;
inline constexpr int32_t SM_STO_SENT = 5;
inline constexpr int32_t SM_STO_UNSENT = 7;
inline constexpr int32_t SM_ALL = 100;
inline constexpr int32_t SM_SM = 0x10000;
inline constexpr int32_t SM_ME = 0x20000;
inline constexpr int32_t SM_FFS = 0x40000;
inline constexpr int32_t SM_SEND = 0x80000;
inline constexpr int32_t SM_STO_ALL = 0x100000;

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
    // The result of an operation whose command did not go out: KLV_E_NOCONNECTION (also left as
    // the last phone error) when the phone is gone, E_FAIL otherwise.
    HRESULT _WriteFailed();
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
    // Declared here by their owners; they use the channel above. Caller text that would reach a
    // command line (numbers, PINs, names) is checked first: E_INVALIDARG and nothing sent.
    // Selects the message memories before a message operation; true when the phone took them.
    bool _SelectSMSMemory();
    // Index range of a phonebook (`type` is TYPE_PHONEBOOK plus the phonebook type).
    HRESULT _GetPhonebookIndexRange(int32_t type, int32_t& min, int32_t& max);

    // Phonebooks (mobile phones). `type` is a PhonebookType value (0 FD, 1 SM, 2 ME, ... 17 WW).
    // Entries come back sorted by index; names as UTF-16 (GSM alphabet or UCS2 on the wire).
    // start -1 reads the whole store; end -1 reads the one entry `start`. Long ranges are read
    // in slices of at most kPhonebookSlice indices.
    static constexpr int32_t kPhonebookSlice = 100;
    HRESULT ReadPhoneBookEntries(int32_t type, std::vector<PhonebookEntry>& entries, int32_t start,
                                 int32_t end);
    // Writes at entry.index (-1: the first free place; `index` is set to -1 afterwards). A
    // phone asking for PIN2 gets `pin` once and the write is repeated.
    HRESULT WritePhoneBookEntry(int32_t type, const PhonebookEntry& entry, int32_t& index,
                                const std::string& pin);
    // All entries checked first, then written in index order; the first failure ends it.
    HRESULT WritePhoneBookEntries(int32_t type, std::vector<PhonebookEntry> entries,
                                  const std::string& pin);
    HRESULT DeletePhoneBookEntry(int32_t type, int32_t index, const std::string& pin);
    HRESULT GetAllowedPBLength(int32_t type, int32_t& nameLength, int32_t& numberLength);
    HRESULT _SelectPhoneBook(int32_t type);
    bool _GetMaxIndexRange(int32_t& min, int32_t& max);
    // DECT handsets: the character set of their texts (0 Latin, 1 Cyrillic, 2 Greek), and the
    // end of the data mode their list commands open.
    HRESULT GetCharacterSettingVelmy(int32_t& charset);
    HRESULT StopDataModus();

    // Short messages (PDU mode). smType: SM_REC_UNREAD 3, SM_REC_READ 1, SM_STO_UNSENT 7,
    // SM_STO_SENT 5, SM_ALL 100; storage bits SM_SM 0x10000, SM_ME 0x20000.
    // change false lists with the maker's command, which leaves unread messages unread.
    HRESULT ListSMS(std::vector<ListedMessage>& messages, int32_t smType, bool change);
    // Lists memory by memory and hands each message over as soon as it has arrived; `release`
    // is called once per message, once at the end and once on an early failure.
    HRESULT ListByStepSM(int32_t statusAndStorage, bool change,
                         const std::function<void(const SteppedMessage&)>& onMessage,
                         const std::function<void()>& release);
    // Builds an SMS-SUBMIT and sends it (send) or stores it (index set, -1 when none).
    HRESULT WriteSM(const std::string& text, const std::string& destination, bool send,
                    int32_t& index, const std::string& serviceCentre, const SmsValidity& validity);
    // A PDU from the caller (its SMSC part scaLength octets long).
    HRESULT WriteMSG(const std::vector<uint8_t>& pdu, int32_t scaLength, bool send, int32_t storage,
                     int32_t& index);
    HRESULT SendSM(int32_t index, int32_t storage);
    HRESULT DeleteSM(int32_t index, int32_t storage);
    HRESULT SetSMRead(int32_t index);
    // Only "read" (SM_REC_READ) can be set: reading the message marks it.
    HRESULT SetSMStatus(int32_t index, int32_t storage, int32_t status);
    HRESULT GetServiceCenterAddress(std::string& address, std::string& type);
    bool _SelectSMSMemory(int32_t storage);
    static bool ConvertIntoSMType(int32_t value, int32_t& type);
    static bool ConvertIntoSMTypeAndSMStorage(int32_t value, int32_t& type, int32_t& storage);

    // PIN, PIN2, PUK2 and fixed dialling. PINs are 4-8 digits, PUKs 8 digits.
    // newPin empty: enters `pin`; otherwise changes PIN2 from `pin` to `newPin`.
    HRESULT SetPin(const std::string& pin, const std::string& newPin);
    HRESULT GetMaxPinLength(int32_t& length);
    // PIN2 attempts left; the phone is brought to ask for PIN2 without changing any entry.
    HRESULT GetPinCounter(int32_t& count);
    HRESULT SetPuk2AndNewPin2(const std::string& puk2, const std::string& newPin2);
    HRESULT SetFixedDialPIN(const std::string& pin2);
    HRESULT WriteFixedDialPhoneBookEntry(const PhonebookEntry& entry, int32_t& index);
    HRESULT DeleteFixedDialPhoneBookEntry(int32_t index);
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
    // Sends `command` and takes the range `parse` finds in its OK reply; an OK without one is
    // no answer, not an empty range.
    HRESULT _ReadRange(std::string_view command,
                       const std::function<std::optional<IndexRange>(std::string_view)>& parse,
                       int32_t& min, int32_t& max);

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
    // "UCS2" while names travel as hex (PBUnicode); back to "GSM" before an operation returns.
    bool _UsePhonebookUcs2();
    void _RestoreGsmCharacterSet();
    HRESULT _ReadPhonebookSlice(int32_t start, int32_t end, bool ucs2,
                                std::map<int32_t, PhonebookEntry>& entries);
    HRESULT _WritePBEntry(const PhonebookEntry& entry, const std::string* pin);
    HRESULT _SelectDectList(int32_t type);
    HRESULT _ReadDectEntries(int32_t type, std::vector<PhonebookEntry>& entries, int32_t start,
                             int32_t end);
    // fullForm: all seven fields (the Velmy, Orvante and Tessaro/Brunwald families); else name,
    // number and the fourth column only.
    HRESULT _WriteDectEntry(int32_t type, const PhonebookEntry& entry, int32_t charset,
                            bool fullForm);
    HRESULT _WriteDectEntries(int32_t type, std::vector<PhonebookEntry> entries, bool fullForm);
    HRESULT _ListByStepSMForSelectedMemory(
        int32_t status, int32_t storage, bool change,
        const std::function<void(const SteppedMessage&)>& onMessage);
    HRESULT _SendPduWithPrompt(const std::string& command, const std::string& pdu, bool store,
                               int32_t& index);
    // Makes the phone wait for PIN2 (or PUK2) if it is not waiting already, without changing
    // a stored entry. True when the phone showed that it has PIN2 already.
    bool _ProbePin2State();
    // ==== end ====
};

}  // namespace fonexor
