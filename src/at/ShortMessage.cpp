/*
 * Holds one SMS in either direction. On receipt, FromReply or FromPdu fills m_pdu, and DecodeText
 * derives m_data and m_text from it. For sending, the setters check and store their values and
 * BuildSubmit assembles them into a PDU; it needs a destination and a non-empty text first. Both
 * directions share m_pdu, so after a successful BuildSubmit the number, date and status are those
 * of the message just built, while m_text and m_data keep what was last decoded.
 */
#include "at/ShortMessage.h"

#include "at/CGsmConverter.h"
#include "automation/Bstr.h"

namespace fonexor {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, so the leap day falls at the end and January and February belong to
    // the year before. Each era of 400 years has 146097 days, and 719468 is the count from
    // 0000-03-01 to 1970-01-01, which makes that date 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsSeparator(char ch) {
    return ch == ' ' || ch == '-' || ch == '(' || ch == ')' || ch == '.' || ch == '/';
}

}  // namespace

HRESULT NormaliseSmsNumber(std::string_view number, std::string& digits, int32_t& typeOfNumber) {
    digits.clear();
    typeOfNumber = 0;
    for (char ch : number) {
        if (IsSeparator(ch)) continue;
        if (ch == '+') {
            // Only as the first character that counts.
            if (!digits.empty() || typeOfNumber == 1) return E_INVALIDARG;
            typeOfNumber = 1;
            continue;
        }
        const bool allowed = (ch >= '0' && ch <= '9') || ch == '*' || ch == '#' ||
                             (ch >= 'a' && ch <= 'c') || (ch >= 'A' && ch <= 'C');
        if (!allowed) return E_INVALIDARG;
        digits += ch;
    }
    // Both prefixes lead to the same result: "+49 171" and "0049171" give "49171" with type 1.
    // Testing for emptiness afterwards refuses a bare "+" or "00".
    if (typeOfNumber == 0 && digits.starts_with("00")) {
        digits.erase(0, 2);
        typeOfNumber = 1;
    }
    if (digits.empty() || digits.size() > kMaxAddressDigits) return E_INVALIDARG;
    return S_OK;
}

HRESULT ShortMessage::FromReply(std::string_view reply, const CGsmConverter& converter) {
    // Cleared before decoding, so a failed reply leaves no text from an earlier message.
    m_text.clear();
    m_data.clear();
    const HRESULT hr = DecodePdu(m_pdu, reply);
    if (SUCCEEDED(hr)) DecodeText(converter);
    return hr;
}

HRESULT ShortMessage::FromPdu(std::string_view hex, const CGsmConverter& converter,
                              int32_t status) {
    m_text.clear();
    m_data.clear();
    const HRESULT hr = DecodePduText(m_pdu, hex, status);
    if (SUCCEEDED(hr)) DecodeText(converter);
    return hr;
}

void ShortMessage::DecodeText(const CGsmConverter& converter) {
    if (m_pdu.kind != SmsKind::Deliver && m_pdu.kind != SmsKind::Submit) return;
    const auto& ud = m_pdu.userData;
    const std::size_t header = static_cast<std::size_t>(m_pdu.headerLength);
    const SmsCodingInfo coding = DecodeDataCoding(m_pdu.dataCodingScheme);
    if (coding.coding == SmsCoding::Gsm7 && !coding.compressed) {
        // The text starts at the first septet boundary after the header.
        const std::size_t skip = (header * 8 + 6) / 7;
        // Counts septets, including those the header covers. A 6-byte header fills 48 bits and so
        // takes 7 septets, which leaves 153 of 160 for text.
        const std::size_t septets = static_cast<std::size_t>(m_pdu.userDataLength);
        if (septets <= skip) return;
        m_data = UnpackSeptets(ud, septets - skip, skip);
        m_text = Bstr::From1252(converter.GsmToPc(m_data)).View();
        return;
    }
    m_data.assign(ud.begin() + static_cast<std::ptrdiff_t>(header), ud.end());
    if (coding.coding == SmsCoding::Ucs2 && !coding.compressed) {
        // High byte first: 0x04 0x16 gives U+0416. An odd last byte stays in m_data but adds no
        // character.
        for (std::size_t i = 0; i + 1 < m_data.size(); i += 2)
            m_text += static_cast<char16_t>((static_cast<uint8_t>(m_data[i]) << 8) |
                                            static_cast<uint8_t>(m_data[i + 1]));
        return;
    }
    for (char ch : BytesToHex(m_data)) m_text += static_cast<char16_t>(ch);
}

HRESULT ShortMessage::SetDestination(std::string_view number) {
    // Works on locals because NormaliseSmsNumber changes its outputs even when it fails; a refused
    // number leaves the old one in place.
    std::string digits;
    int32_t type = 0;
    const HRESULT hr = NormaliseSmsNumber(number, digits, type);
    if (SUCCEEDED(hr)) {
        m_destination = std::move(digits);
        m_destinationType = type;
    }
    return hr;
}

HRESULT ShortMessage::SetText(std::string_view text) {
    // One character gives at most two plain codes, so this capacity never cuts the text and the
    // test below sees its full length.
    std::string codes = CGsmConverter{}.PcToGsm(text, text.size() * 2, true);
    if (codes.size() > kMaxSeptets) return E_INVALIDARG;
    m_codes = std::move(codes);
    return S_OK;
}

HRESULT ShortMessage::SetServiceCentre(std::string_view address) {
    if (address.empty()) {
        m_serviceCentre.clear();
        m_serviceCentreType = 0;
        return S_OK;
    }
    std::string digits;
    int32_t type = 0;
    const HRESULT hr = NormaliseSmsNumber(address, digits, type);
    if (SUCCEEDED(hr)) {
        m_serviceCentre = std::move(digits);
        m_serviceCentreType = type;
    }
    return hr;
}

HRESULT ShortMessage::SetValidity(int32_t units5, int32_t units30, int32_t days, int32_t weeks) {
    if (units5 < 0 || units30 < 0 || days < 0 || weeks < 0) return E_INVALIDARG;
    m_validity = {units5, units30, days, weeks};
    m_validitySet = true;
    return S_OK;
}

HRESULT ShortMessage::BuildSubmit(std::string& pduText) {
    if (m_codes.empty() || m_destination.empty()) return E_INVALIDARG;
    SmsPdu r;
    r.status = 2;
    r.kind = SmsKind::Submit;
    r.firstOctet = 0x01;
    r.validityFormat = kValidityRelative;
    r.validity = m_validitySet ? m_validity : SmsValidity{0, 2, 0, 0};
    r.addressDigits = m_destination;
    r.addressTypeOfNumber = m_destinationType;
    r.addressNumberingPlan = 1;
    r.smscDigits = m_serviceCentre;
    r.smscTypeOfNumber = m_serviceCentreType;
    r.smscNumberingPlan = 1;
    r.userData = PackSeptets(m_codes);
    // The length is in septets, not packed bytes: 10 codes occupy 9 bytes but count as 10.
    r.userDataLength = static_cast<int32_t>(m_codes.size());
    const HRESULT hr = EncodeSubmitPdu(r);
    if (FAILED(hr)) return hr;
    // Stored after the encoder succeeds, so a failure leaves m_pdu and pduText untouched.
    m_pdu = std::move(r);
    pduText = m_pdu.pduText;
    return S_OK;
}

HRESULT ShortMessage::SetStatus(int32_t status) {
    if (status < 0 || status > 3) return E_INVALIDARG;
    m_pdu.status = status;
    return S_OK;
}

std::string ShortMessage::GetNumber() const {
    const std::string& digits = m_pdu.addressDigits;
    // Type 5 is odd and must be tested first, or it would get a "+" below. With an even type,
    // "0171" stays as it is and "49171" becomes "+49171".
    if (digits.empty() || m_pdu.addressTypeOfNumber == 5) return digits;
    if (m_pdu.addressTypeOfNumber % 2 == 1 || digits.front() != '0') return "+" + digits;
    return digits;
}

double ShortMessage::GetDate() const {
    if (m_pdu.validityFormat != kValidityAbsolute ||
        (m_pdu.kind != SmsKind::Deliver && m_pdu.kind != SmsKind::StatusReport))
        return 0.0;
    const SmsTime& t = m_pdu.time;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 59)
        return 0.0;
    const int32_t year = t.year < 96 ? 2000 + t.year : 1900 + t.year;
    const int64_t days = DaysFromCivil(year, t.month, t.day) - DaysFromCivil(1899, 12, 30);
    // Whole days since 1899-12-30 plus the fraction of the day, as in an automation date: noon on
    // 2000-01-01 gives 36526.5.
    return static_cast<double>(days) + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

}  // namespace fonexor
