#pragma once

// SMS PDUs as the phone exchanges them in PDU mode (AT+CMGF=0): the SMSC address followed by an
// SMS-DELIVER, SMS-SUBMIT, SMS-STATUS-REPORT or SMS-COMMAND TPDU, as hex text.
//
// Every length the phone sends (SMSC, addresses, user data, user data header) is checked
// against what arrived; a PDU that breaks one gives ATC_E_INVALIDPDU and is never read past.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/HResult.h"

namespace fonexor {

enum class SmsKind { None, Deliver, Submit, StatusReport, Command };

// Alphabet of the user data, from TP-DCS.
enum class SmsCoding { Gsm7, Eight, Ucs2 };

struct SmsTime {
    int32_t year = 0;  // two digits
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t zoneSign = 1;  // +1 or -1
    int32_t zone = 0;      // quarters of an hour
};

// A relative validity period; exactly one count is set when decoded.
struct SmsValidity {
    int32_t units5 = 0;   // 5-minute units
    int32_t units30 = 0;  // 30-minute units
    int32_t days = 0;
    int32_t weeks = 0;
};

enum SmsValidityFormat : int32_t {
    kValidityNone = 0,
    kValidityRelative = 1,
    kValidityAbsolute = 2,  // also the service-centre time stamp of a deliver or status report
    kValidityEnhanced = 3,  // seven octets, skipped
};

struct SmsPdu {
    int32_t status = 0;  // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
    int32_t index = 0;   // storage index of a listing
    SmsKind kind = SmsKind::None;

    int32_t smscTypeOfNumber = 0;
    int32_t smscNumberingPlan = 0;
    std::string smscDigits;

    int32_t firstOctet = 0;
    int32_t messageReference = 0;
    int32_t addressTypeOfNumber = 0;
    int32_t addressNumberingPlan = 0;
    std::string addressDigits;  // digits, or the name of an alphanumeric address (codec PC codes)
    int32_t protocolId = 0;
    int32_t dataCodingScheme = 0;

    int32_t validityFormat = kValidityNone;
    SmsValidity validity;   // relative validity
    SmsTime time;           // absolute validity or service-centre time stamp
    SmsTime dischargeTime;  // status reports

    int32_t commandType = 0;
    int32_t reportStatus = 0;  // TP-ST
    int32_t messageNumber = 0;

    int32_t userDataLength = 0;     // TP-UDL as sent (septets for 7-bit data)
    std::vector<uint8_t> userData;  // the user data octets, header included

    // From the user data header, when TP-UDHI is set.
    int32_t headerLength = 0;      // octets of the header including its length octet; 0 = none
    int32_t concatReference = -1;  // -1 when the message is not part of a concatenated one
    int32_t concatPart = 0;
    int32_t concatTotal = 0;

    int32_t tpduLength = 0;      // octets without the SMSC part (the number for +CMGS/+CMGW)
    int32_t smscPartLength = 0;  // octets of the SMSC part including its length octet
    std::string pduText;         // hex text of the whole PDU

    bool HasHeader() const { return (firstOctet & 0x40) != 0; }
};

// The most digits an address or SMSC may carry, and the longest PDU line accepted.
constexpr std::size_t kMaxAddressDigits = 20;
constexpr std::size_t kMaxAlphanumericChars = 11;
constexpr std::size_t kMaxPduText = 420;
constexpr std::size_t kMaxUserDataOctets = 140;
constexpr std::size_t kMaxSeptets = 160;

// Decodes one +CMGL, +CMGR or +CMT reply block (header line, CR LF, PDU line, CR LF).
HRESULT DecodePdu(SmsPdu& record, std::string_view reply);

// Decodes a bare PDU hex text. status selects the direction as in a listing (0/1 towards the
// phone, 2/3 from it); -1 takes it from the message type indicator (00 deliver, 01 submit,
// 10 status report).
HRESULT DecodePduText(SmsPdu& record, std::string_view hex, int32_t status = -1);

// Writes pduText, tpduLength and smscPartLength of an SMS-SUBMIT from record: S_OK, or
// E_INVALIDARG when the destination or SMSC is too long or the status and validity format
// cannot be expressed.
HRESULT EncodeSubmitPdu(SmsPdu& record);

// The alphabet and message class (-1 for none) of a data coding scheme.
struct SmsCodingInfo {
    SmsCoding coding = SmsCoding::Gsm7;
    int32_t messageClass = -1;
    bool compressed = false;
};
SmsCodingInfo DecodeDataCoding(int32_t dcs);

// The relative validity octet for a period (rounded up to the next period the octet can hold),
// and the period of an octet.
uint8_t RelativeValidityOctet(const SmsValidity& validity);
SmsValidity DecodeRelativeValidity(uint8_t octet);

// GSM 7-bit packing, eight septets in seven octets, least significant bits first.
std::vector<uint8_t> PackSeptets(std::string_view codes);
// count septets from octets, starting at septet skip; never reads past octets.
std::string UnpackSeptets(std::span<const uint8_t> octets, std::size_t count, std::size_t skip = 0);

}  // namespace fonexor
