/*
 * Converts between the hex text of an SMS PDU and an SmsPdu record. Decoding starts from a whole
 * reply block or from bare hex; both routes reset the record and meet in DecodeHex, which sends
 * one OctetReader through the service-centre part and then the TPDU in wire order. That order
 * matters, because values read early steer what follows: the status picks the direction, the first
 * octet picks the layout and header flag, and the data coding sets the unit of the user data
 * length. Encoding covers SMS-SUBMIT alone, builds the octets in a local buffer, and stores the
 * lengths and hex text in the record it was given.
 */
#include "at/SmsPdu.h"

#include <charconv>
#include <optional>

#include "at/CGsmConverter.h"

namespace fonexor {

namespace {

// Reads octets front to back; every read is checked against what is left.
class OctetReader {
  public:
    explicit OctetReader(std::span<const uint8_t> data) : m_data(data) {}

    bool Byte(int32_t& out) {
        if (m_pos >= m_data.size()) return false;
        out = m_data[m_pos++];
        return true;
    }

    bool Take(std::size_t n, std::span<const uint8_t>& out) {
        // m_pos never exceeds the size, so the subtraction cannot wrap, while m_pos + n could for
        // a huge n. A refused read leaves the position where it was.
        if (n > m_data.size() - m_pos) return false;
        out = m_data.subspan(m_pos, n);
        m_pos += n;
        return true;
    }

    std::size_t Left() const { return m_data.size() - m_pos; }

  private:
    std::span<const uint8_t> m_data;
    std::size_t m_pos = 0;
};

// Indexed by a nibble, so it needs all 16 entries. Nibble 0x0A reads as '*' here, whereas ReadSmsc
// keeps the hex letter 'A'; SemiOctetValue takes either form back.
constexpr char kSemiOctetDigits[] = "0123456789*#+?EF";

// The low nibble holds the tens: 0x42 gives 2 * 10 + 4 = 24. Nibbles above 9 are not refused, so
// the result can reach 165.
int32_t SwappedBcd(uint8_t octet) {
    return (octet & 0x0F) * 10 + (octet >> 4);
}

bool ReadTime(OctetReader& in, SmsTime& t) {
    std::span<const uint8_t> o;
    if (!in.Take(7, o)) return false;
    t.year = SwappedBcd(o[0]);
    t.month = SwappedBcd(o[1]);
    t.day = SwappedBcd(o[2]);
    t.hour = SwappedBcd(o[3]);
    t.minute = SwappedBcd(o[4]);
    t.second = SwappedBcd(o[5]);
    // Bit 3 of the zone octet is the sign, which leaves three bits for the tens. 0x8A gives sign
    // -1 and 2 * 10 + 8 = 28 quarters, that is seven hours behind.
    t.zoneSign = (o[6] & 0x08) ? -1 : 1;
    t.zone = (o[6] & 0x07) * 10 + (o[6] >> 4);
    return true;
}

// Type-of-address octet: bit 7 must be set.
bool ReadTypeOfAddress(OctetReader& in, int32_t& typeOfNumber, int32_t& numberingPlan) {
    int32_t toa = 0;
    if (!in.Byte(toa) || (toa & 0x80) == 0) return false;
    typeOfNumber = (toa >> 4) & 0x07;
    numberingPlan = toa & 0x0F;
    return true;
}

// The length counts semi-octets and leaves out the type octet, which is present even when the
// length is 0. In ReadSmsc the length counts octets, includes the type octet, and 0 means that
// nothing follows.
bool ReadAddress(OctetReader& in, SmsPdu& r) {
    int32_t semiOctets = 0;
    if (!in.Byte(semiOctets) || semiOctets > static_cast<int32_t>(kMaxAddressDigits)) return false;
    if (!ReadTypeOfAddress(in, r.addressTypeOfNumber, r.addressNumberingPlan)) return false;
    std::span<const uint8_t> o;
    // Rounded up to whole octets: 11 digits take 6, and the loop below stops before the filler in
    // the twelfth nibble.
    if (!in.Take((semiOctets + 1) / 2, o)) return false;
    r.addressDigits.clear();
    if (r.addressTypeOfNumber == 5) {
        // Type 5 is an alphanumeric name in packed septets, so semi-octets of 4 bits become
        // characters of 7 bits. Eleven characters are sent as 20 semi-octets, and 20 * 4 / 7 gives
        // 11 again.
        r.addressDigits = UnpackSeptets(o, semiOctets * 4 / 7);
        MapCodes(r.addressDigits, CodecGsmToPc());
        return true;
    }
    for (int32_t i = 0; i < semiOctets; ++i) {
        const uint8_t nibble = (i % 2 == 0) ? (o[i / 2] & 0x0F) : (o[i / 2] >> 4);
        r.addressDigits += kSemiOctetDigits[nibble];
    }
    return true;
}

bool ReadSmsc(OctetReader& in, SmsPdu& r) {
    int32_t length = 0;
    if (!in.Byte(length) || length > 1 + static_cast<int32_t>(kMaxAddressDigits / 2)) return false;
    // Set before the early return, since DecodeHex uses it to find the first TPDU octet; an empty
    // service centre still takes up its length octet.
    r.smscPartLength = 1 + length;
    if (length == 0) return true;
    if (!ReadTypeOfAddress(in, r.smscTypeOfNumber, r.smscNumberingPlan)) return false;
    std::span<const uint8_t> o;
    if (!in.Take(length - 1, o)) return false;
    const std::string hex = BytesToHex({reinterpret_cast<const char*>(o.data()), o.size()});
    // Swaps each pair of hex digits into reading order. The digits are appended, so smscDigits has
    // to be empty on entry, which the reset in the public decoders ensures.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        r.smscDigits += hex[i + 1];
        r.smscDigits += hex[i];
    }
    // An odd digit count is padded with a filler nibble, which the swap has moved to the end.
    if (!r.smscDigits.empty() && r.smscDigits.back() == 'F') r.smscDigits.pop_back();
    return true;
}

// The concatenation elements of a user data header; other elements are passed over.
bool ReadHeader(SmsPdu& r) {
    // Reads userData[0], so the caller must have made sure there is user data. The length octet
    // does not count itself, hence the + 1.
    const std::size_t end = std::size_t{r.userData[0]} + 1;
    if (end > r.userData.size()) return false;
    r.headerLength = static_cast<int32_t>(end);
    std::size_t i = 1;
    while (i < end) {
        if (i + 2 > end) return false;
        const uint8_t id = r.userData[i];
        const std::size_t len = r.userData[i + 1];
        const std::size_t at = i + 2;
        if (at + len > end) return false;
        const uint8_t* e = r.userData.data() + at;
        // A total of 0 is ignored and leaves concatReference at -1. For the header 05 00 03 2A 02
        // 01, end is 6 and the element gives reference 42, total 2, part 1. If several such
        // elements occur, the last one wins.
        if (id == 0x00 && len == 3 && e[1] != 0) {
            r.concatReference = e[0];
            r.concatTotal = e[1];
            r.concatPart = e[2];
        } else if (id == 0x08 && len == 4 && e[2] != 0) {
            r.concatReference = (e[0] << 8) | e[1];
            r.concatTotal = e[2];
            r.concatPart = e[3];
        }
        i = at + len;
    }
    return true;
}

bool ReadUserData(OctetReader& in, SmsPdu& r) {
    int32_t udl = 0;
    if (!in.Byte(udl)) return false;
    r.userDataLength = udl;
    // The length counts septets for the 7-bit alphabet and octets otherwise, so dataCodingScheme
    // must have been read by now.
    const bool septets = DecodeDataCoding(r.dataCodingScheme).coding == SmsCoding::Gsm7;
    std::size_t octets = 0;
    if (septets) {
        if (udl > static_cast<int32_t>(kMaxSeptets)) return false;
        // Septets rounded up to whole octets: 10 need 9, and the maximum of 160 needs exactly 140.
        octets = (static_cast<std::size_t>(udl) * 7 + 7) / 8;
    } else {
        if (udl > static_cast<int32_t>(kMaxUserDataOctets)) return false;
        octets = static_cast<std::size_t>(udl);
    }
    std::span<const uint8_t> o;
    if (!in.Take(octets, o)) return false;
    r.userData.assign(o.begin(), o.end());
    // Empty user data is fine without a header, but a set header flag promises at least a length
    // octet, so that case is refused. The test also keeps ReadHeader from indexing an empty
    // vector.
    if (!r.HasHeader() || octets == 0) return !r.HasHeader();
    if (!ReadHeader(r)) return false;
    // The header must fit inside the announced septets as well.
    return !septets ||
           static_cast<std::size_t>(r.headerLength) * 8 <= static_cast<std::size_t>(udl) * 7;
}

// Needs r.status to be set, because the two type bits mean different things in each direction:
// 0x02 is a status report towards the phone and a command from it.
bool DecodeTpdu(OctetReader& in, SmsPdu& r) {
    if (!in.Byte(r.firstOctet)) return false;
    const int32_t mti = r.firstOctet & 0x03;
    const bool fromPhone = r.status >= 2;
    // Any type other than 0x02 in this direction is decoded as a deliver, even if its bits are 01
    // or 11.
    if (!fromPhone && mti != 0x02) {
        r.kind = SmsKind::Deliver;
        if (!ReadAddress(in, r) || !in.Byte(r.protocolId) || !in.Byte(r.dataCodingScheme))
            return false;
        r.validityFormat = kValidityAbsolute;
        // ReadUserData must come last, as the time stamp lies between the coding octet and the
        // user data length.
        return ReadTime(in, r.time) && ReadUserData(in, r);
    }
    if (!fromPhone) {
        r.kind = SmsKind::StatusReport;
        if (!in.Byte(r.messageReference) || !ReadAddress(in, r)) return false;
        r.validityFormat = kValidityAbsolute;
        return ReadTime(in, r.time) && ReadTime(in, r.dischargeTime) && in.Byte(r.reportStatus);
    }
    if (mti != 0x02) {
        r.kind = SmsKind::Submit;
        if (!in.Byte(r.messageReference) || !ReadAddress(in, r) || !in.Byte(r.protocolId) ||
            !in.Byte(r.dataCodingScheme))
            return false;
        // Bits 3 and 4 tell how many validity octets stand before the user data: one for relative,
        // seven for absolute or enhanced, none otherwise. A wrong count here would shift
        // everything after it.
        switch ((r.firstOctet >> 3) & 0x03) {
            case 0x02: {
                int32_t vp = 0;
                if (!in.Byte(vp)) return false;
                r.validityFormat = kValidityRelative;
                r.validity = DecodeRelativeValidity(static_cast<uint8_t>(vp));
                break;
            }
            case 0x03:
                r.validityFormat = kValidityAbsolute;
                if (!ReadTime(in, r.time)) return false;
                break;
            case 0x01: {
                std::span<const uint8_t> skipped;
                r.validityFormat = kValidityEnhanced;
                if (!in.Take(7, skipped)) return false;
                break;
            }
            default:
                r.validityFormat = kValidityNone;
        }
        return ReadUserData(in, r);
    }
    // A command has no coding octet, so its data length is always in octets and ReadUserData is
    // not used.
    r.kind = SmsKind::Command;
    int32_t cdl = 0;
    std::span<const uint8_t> data;
    if (!in.Byte(r.messageReference) || !in.Byte(r.protocolId) || !in.Byte(r.commandType) ||
        !in.Byte(r.messageNumber) || !ReadAddress(in, r) || !in.Byte(cdl) ||
        cdl > static_cast<int32_t>(kMaxUserDataOctets) || !in.Take(cdl, data))
        return false;
    r.userDataLength = cdl;
    r.userData.assign(data.begin(), data.end());
    return true;
}

// The whole field must be a non-negative number once blanks are trimmed: "12x", "-1", an empty
// field and a value beyond int32_t all give nullopt.
std::optional<int32_t> ParseNumber(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size() || value < 0) return std::nullopt;
    return value;
}

// Splits the fields of a result line at commas outside double quotes.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ',' && !quoted) {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last field is added even when empty, so the result has at least one entry and DecodePdu
    // may use fields[0] and back() before checking the count. The entries are views into the
    // caller's line and keep their quotes.
    fields.push_back(line.substr(start));
    return fields;
}

void PutSwappedBcd(std::vector<uint8_t>& out, int32_t value) {
    // The inverse of SwappedBcd: 24 becomes 0x42. Hundreds are dropped, so a year of 2024 is
    // written like 24.
    out.push_back(static_cast<uint8_t>(((value % 10) << 4) | ((value / 10) % 10)));
}

// Semi-octet value of a digit character, or -1.
int SemiOctetValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    switch (ch) {
        case '*':
        case 'A':
        case 'a':
            return 0x0A;
        case '#':
        case 'B':
        case 'b':
            return 0x0B;
        case 'C':
        case 'c':
            return 0x0C;
        default:
            return -1;
    }
}

bool PutDigits(std::vector<uint8_t>& out, std::string_view digits) {
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int lo = SemiOctetValue(digits[i]);
        // An odd count is filled up with 0x0F, so "123" becomes 21 F3. On a bad character the
        // octets already added stay in out, and the caller gives the buffer up.
        const int hi = i + 1 < digits.size() ? SemiOctetValue(digits[i + 1]) : 0x0F;
        if (lo < 0 || hi < 0) return false;
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

HRESULT DecodeHex(SmsPdu& record, std::string_view hex, int32_t status) {
    if (hex.empty() || hex.size() > kMaxPduText || !IsHexText(hex)) return ATC_E_INVALIDPDU;
    record.pduText.assign(hex);
    const std::string raw = HexToBytes(hex);
    const std::span<const uint8_t> octets{reinterpret_cast<const uint8_t*>(raw.data()), raw.size()};
    OctetReader in{octets};
    if (!ReadSmsc(in, record)) return ATC_E_INVALIDPDU;
    // Taken right after the service-centre part, when what is left is exactly the TPDU.
    record.tpduLength = static_cast<int32_t>(in.Left());
    if (status < 0) {
        // Without a listing status the message type indicator tells the direction.
        const int32_t mti = in.Left() > 0 ? octets[record.smscPartLength] & 0x03 : 0;
        // Only type 01 counts as coming from the phone, so a bare PDU of type 10 is read as a
        // status report and never as a command.
        status = mti == 0x01 ? 2 : 0;
    }
    record.status = status;
    if (!DecodeTpdu(in, record)) {
        // Fields decoded before the failure stay in the record; kind is what marks it as unusable.
        record.kind = SmsKind::None;
        return ATC_E_INVALIDPDU;
    }
    return S_OK;
}

}  // namespace

SmsCodingInfo DecodeDataCoding(int32_t dcs) {
    SmsCodingInfo info;
    const int32_t group = (dcs >> 4) & 0x0F;
    // Groups 0 to 7 share one bit layout: 0x18 is UCS-2 with class 0. Groups 8 to 0x0D match no
    // branch and keep the defaults, 7-bit without a class.
    if (group <= 0x07) {
        info.compressed = (dcs & 0x20) != 0;
        if (dcs & 0x10) info.messageClass = dcs & 0x03;
        switch ((dcs >> 2) & 0x03) {
            case 1:
                info.coding = SmsCoding::Eight;
                break;
            case 2:
                info.coding = SmsCoding::Ucs2;
                break;
            default:
                info.coding = SmsCoding::Gsm7;
        }
    } else if (group == 0x0E) {
        info.coding = SmsCoding::Ucs2;
    } else if (group == 0x0F) {
        info.coding = (dcs & 0x04) ? SmsCoding::Eight : SmsCoding::Gsm7;
        info.messageClass = dcs & 0x03;
    }
    return info;
}

uint8_t RelativeValidityOctet(const SmsValidity& v) {
    // Counts in 5-minute units: 6 to the half hour, 288 to the day, 2016 to the week. The 64-bit
    // sum keeps large counts from overflowing.
    const int64_t total = int64_t{v.units5} + 6 * int64_t{v.units30} + 288 * int64_t{v.days} +
                          2016 * int64_t{v.weeks};
    if (total <= 0) return 0;
    // The octet's steps widen with the period: 127008 units are 63 weeks, 8640 are 30 days, 288
    // one day and 144 twelve hours. Each division rounds up, so 289 units give 168, which is two
    // days.
    if (total > 127008) return 255;
    if (total > 8640) return static_cast<uint8_t>((total + 2015) / 2016 + 192);
    if (total > 288) return static_cast<uint8_t>((total + 287) / 288 + 166);
    if (total <= 144) return static_cast<uint8_t>(total - 1);
    // Half-hour steps beyond twelve hours: 145 units give (145 - 139) / 6 + 143 = 144, which
    // decodes to 25 half hours or 150 units.
    return static_cast<uint8_t>((total - 139) / 6 + 143);
}

SmsValidity DecodeRelativeValidity(uint8_t octet) {
    SmsValidity v;
    if (octet <= 143)
        v.units5 = octet + 1;
    else if (octet <= 167)
        v.units30 = octet - 119;
    else if (octet <= 196)
        v.days = octet - 166;
    else
        v.weeks = octet - 192;
    return v;
}

std::vector<uint8_t> PackSeptets(std::string_view codes) {
    std::vector<uint8_t> out((codes.size() * 7 + 7) / 8, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const unsigned septet = static_cast<uint8_t>(codes[i]) & 0x7F;
        const std::size_t bit = i * 7;
        out[bit / 8] |= static_cast<uint8_t>(septet << (bit % 8));
        // A septet starting at bit 0 or 1 fits into one octet; from bit 2 on its upper bits spill
        // into the next, which the rounded-up size provides. Codes 0x68 0x69 pack to E8 34.
        if (bit % 8 > 1) out[bit / 8 + 1] |= static_cast<uint8_t>(septet >> (8 - bit % 8));
    }
    return out;
}

std::string UnpackSeptets(std::span<const uint8_t> octets, std::size_t count, std::size_t skip) {
    const std::size_t available = octets.size() * 8 / 7;
    // This test comes first so that available - skip below cannot wrap.
    if (skip >= available) return {};
    if (count > available - skip) count = available - skip;
    std::string out;
    out.reserve(count);
    for (std::size_t i = skip; i < skip + count; ++i) {
        // Septets are counted from the first octet even when some are skipped. After a 6-octet
        // header of 48 bits, text aligned to septets starts at septet 7, bit 49.
        const std::size_t bit = i * 7;
        const std::size_t at = bit / 8;
        const unsigned shift = bit % 8;
        unsigned v = octets[at] >> shift;
        if (shift > 1 && at + 1 < octets.size()) v |= unsigned{octets[at + 1]} << (8 - shift);
        out += static_cast<char>(v & 0x7F);
    }
    return out;
}

HRESULT DecodePduText(SmsPdu& record, std::string_view hex, int32_t status) {
    record = SmsPdu{};
    return DecodeHex(record, hex, status);
}

HRESULT DecodePdu(SmsPdu& record, std::string_view reply) {
    record = SmsPdu{};
    // Without this, a reply that opens with a line break would yield an empty header line.
    while (!reply.empty() && (reply.front() == '\r' || reply.front() == '\n'))
        reply.remove_prefix(1);
    const auto headerEnd = reply.find("\r\n");
    if (headerEnd == std::string_view::npos) return ATC_E_INVALIDPDU;
    const std::string_view header = reply.substr(0, headerEnd);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return ATC_E_INVALIDPDU;
    const std::string_view code = header.substr(0, colon);
    const auto fields = SplitFields(header.substr(colon + 1));

    // Replies without an index or status field keep these zeros, so a +CMT block is decoded as a
    // received message. A field that fails to parse turns into nullopt and is refused below.
    std::optional<int32_t> index = 0, status = 0;
    std::size_t minimum = 0;
    if (code == "+CMGL") {
        index = ParseNumber(fields[0]);
        status = fields.size() > 1 ? ParseNumber(fields[1]) : std::nullopt;
        minimum = 3;
    } else if (code == "+CMGR") {
        status = ParseNumber(fields[0]);
        minimum = 2;
    } else if (code == "+CMT") {
        minimum = 1;
    } else {
        return ATC_E_INVALIDPDU;
    }
    if (fields.size() < minimum || !index || !status || *status > 3) return ATC_E_INVALIDPDU;
    // The length is the last field whatever stands between: "+CMGL: 3,1,,24" gives index 3, status
    // 1, length 24.
    const auto length = ParseNumber(fields.back());
    if (!length) return ATC_E_INVALIDPDU;
    record.index = *index;
    record.status = *status;

    const std::string_view rest = reply.substr(headerEnd + 2);
    const auto pduEnd = rest.find("\r\n");
    if (pduEnd == std::string_view::npos) return ATC_E_INVALIDPDU;
    // An entry of length 0 succeeds with kind None and only index and status filled in. Other
    // lengths are not compared with the PDU; tpduLength comes from the octets themselves.
    if (*length == 0) return S_OK;
    return DecodeHex(record, rest.substr(0, pduEnd), record.status);
}

HRESULT EncodeSubmitPdu(SmsPdu& r) {
    if (r.status != 2 && r.status != 3) return E_INVALIDARG;
    std::vector<uint8_t> out;
    out.reserve(176);

    if (r.smscDigits.empty()) {
        out.push_back(0x00);
    } else {
        if (r.smscDigits.size() > kMaxAddressDigits) return E_INVALIDARG;
        // One type octet plus the digit pairs rounded up: 11 digits give (11 + 3) / 2 = 7.
        out.push_back(static_cast<uint8_t>((r.smscDigits.size() + 3) / 2));
        out.push_back(static_cast<uint8_t>(0x80 | ((r.smscTypeOfNumber & 0x07) << 4) |
                                           (r.smscNumberingPlan & 0x0F)));
        if (!PutDigits(out, r.smscDigits)) return E_INVALIDARG;
    }
    r.smscPartLength = static_cast<int32_t>(out.size());

    // Only the validity bits are rebuilt, to agree with the octets written further down. The type
    // bits and the header flag go out as the caller set them.
    int32_t first = r.firstOctet & ~0x18;
    if (r.validityFormat == kValidityRelative)
        first |= 0x10;
    else if (r.validityFormat == kValidityAbsolute)
        first |= 0x18;
    else if (r.validityFormat != kValidityNone)
        return E_INVALIDARG;
    out.push_back(static_cast<uint8_t>(first));
    out.push_back(static_cast<uint8_t>(r.messageReference));

    const uint8_t toa = static_cast<uint8_t>(0x80 | ((r.addressTypeOfNumber & 0x07) << 4) |
                                             (r.addressNumberingPlan & 0x0F));
    if (r.addressTypeOfNumber == 5) {
        if (r.addressDigits.size() > kMaxAlphanumericChars) return E_INVALIDARG;
        // Mapped in a copy, so the record keeps its name in PC codes.
        std::string codes = r.addressDigits;
        MapCodes(codes, CodecPcToGsm());
        const auto packed = PackSeptets(codes);
        // The length in semi-octets, rounded up: 4 characters are 28 bits and give 7, which
        // ReadAddress turns back into 4.
        out.push_back(static_cast<uint8_t>((codes.size() * 7 + 3) / 4));
        out.push_back(toa);
        out.insert(out.end(), packed.begin(), packed.end());
    } else {
        if (r.addressDigits.size() > kMaxAddressDigits) return E_INVALIDARG;
        out.push_back(static_cast<uint8_t>(r.addressDigits.size()));
        out.push_back(toa);
        if (!PutDigits(out, r.addressDigits)) return E_INVALIDARG;
    }
    out.push_back(static_cast<uint8_t>(r.protocolId));
    out.push_back(static_cast<uint8_t>(r.dataCodingScheme));

    if (r.validityFormat == kValidityRelative) {
        out.push_back(RelativeValidityOctet(r.validity));
    } else if (r.validityFormat == kValidityAbsolute) {
        const SmsTime& t = r.time;
        for (int32_t v : {t.year, t.month, t.day, t.hour, t.minute, t.second})
            PutSwappedBcd(out, v);
        PutSwappedBcd(out, t.zone);
        // The tens of the zone sit in the low nibble, so bit 3 is free for the sign as long as
        // zone is below 80.
        if (t.zoneSign < 0) out.back() |= 0x08;
    }

    const bool septets = DecodeDataCoding(r.dataCodingScheme).coding == SmsCoding::Gsm7;
    const std::size_t udl = static_cast<std::size_t>(r.userDataLength);
    // The announced length must match the stored octets exactly in the unit of the coding. A
    // negative userDataLength has become a huge size_t and fails the range test.
    if (r.userData.size() > kMaxUserDataOctets ||
        udl > (septets ? kMaxSeptets : kMaxUserDataOctets) ||
        (septets ? (udl * 7 + 7) / 8 : udl) != r.userData.size())
        return E_INVALIDARG;
    out.push_back(static_cast<uint8_t>(udl));
    out.insert(out.end(), r.userData.begin(), r.userData.end());

    r.tpduLength = static_cast<int32_t>(out.size()) - r.smscPartLength;
    r.pduText = BytesToHex({reinterpret_cast<const char*>(out.data()), out.size()});
    return S_OK;
}

}  // namespace fonexor
