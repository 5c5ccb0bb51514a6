#pragma once

// One short message as the message operations see it: read from a listing or read reply, or
// built as an SMS-SUBMIT to be written or sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "at/SmsPdu.h"
#include "automation/HResult.h"

namespace fonexor {

class CGsmConverter;

class ShortMessage {
  public:
    // Decodes a +CMGL, +CMGR or +CMT block and its text (by TP-DCS, after any user data
    // header).
    HRESULT FromReply(std::string_view reply, const CGsmConverter& converter);
    // The same for a bare PDU hex text (status as for DecodePduText).
    HRESULT FromPdu(std::string_view hex, const CGsmConverter& converter, int32_t status = -1);

    // A leading "+" or "00" makes the number international; blanks and "-()./" are dropped;
    // anything but digits, "*", "#" and "a"-"c" is refused with E_INVALIDARG.
    HRESULT SetDestination(std::string_view number);
    // Text in the PC code page; more than 160 GSM codes is refused with E_INVALIDARG.
    HRESULT SetText(std::string_view text);
    HRESULT SetServiceCentre(std::string_view address);
    // A relative validity period; negative counts are refused.
    HRESULT SetValidity(int32_t units5, int32_t units30, int32_t days, int32_t weeks);

    // The PDU text of an SMS-SUBMIT (validity one hour unless set); E_INVALIDARG when text or
    // destination is missing.
    HRESULT BuildSubmit(std::string& pduText);

    int32_t GetIndex() const { return m_pdu.index; }
    int32_t GetStatus() const { return m_pdu.status; }
    HRESULT SetStatus(int32_t status);
    // The address, with "+" for an international number or one not starting with "0";
    // alphanumeric names come back as they are.
    std::string GetNumber() const;
    // The service-centre time stamp of a received message or status report as an automation
    // date (days since 1899-12-30, zone ignored); 0.0 for messages that have none.
    double GetDate() const;
    // The message text; for 8-bit data the data as hex text.
    const std::u16string& GetText() const { return m_text; }
    // The user data after any header (the raw octets of 8-bit data).
    std::string_view GetData() const { return m_data; }
    int32_t GetTpduLength() const { return m_pdu.tpduLength; }
    const SmsPdu& Pdu() const { return m_pdu; }

  private:
    void DecodeText(const CGsmConverter& converter);

    SmsPdu m_pdu;
    std::u16string m_text;
    std::string m_data;
    std::string m_codes;  // GSM codes of the text to send
    std::string m_destination;
    int32_t m_destinationType = 0;
    std::string m_serviceCentre;
    int32_t m_serviceCentreType = 0;
    SmsValidity m_validity;
    bool m_validitySet = false;
};

// A number or service-centre address with its type of number (1 international, 0 unknown), or
// E_INVALIDARG for characters a dial string cannot hold.
HRESULT NormaliseSmsNumber(std::string_view number, std::string& digits, int32_t& typeOfNumber);

}  // namespace fonexor
