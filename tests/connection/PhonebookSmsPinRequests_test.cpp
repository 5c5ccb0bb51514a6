// Phonebook, message and PIN requests through the pool connection's worker against the
// simulator: the slots the automation side fills, and the variant arrays it gets back.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "at/CAtcConnection.h"
#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"
#include "connection/CPhysicalConnection.h"
#include "connection/PhoneChangeRegistry.h"
#include "connection/Request.h"
#include "connection/SimulatorPort.h"
#include "platform/Semaphore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

using Json = nlohmann::json;

// Stored twelve times by State(). Upper-case hex, so it compares directly with the text Collected
// makes from the received bytes.
constexpr const char* kDeliver = "07919471227203F0040C9194711234567800004250711203448005C8329BFD06";

// The simulator's starting contents, on which the tests' numbers rest: 120 entries in a phonebook
// of 250, 12 messages in SM, none listed for ME, and three PIN2 attempts. Entry 7, for example,
// has the number 03011007 and the name "Name 7".
Json State() {
    Json entries = Json::array();
    for (int i = 1; i <= 120; ++i)
        entries.push_back({{"index", i},
                           {"number", "0301" + std::to_string(1000 + i)},
                           {"text", "Name " + std::to_string(i)}});
    Json messages = Json::array();
    for (int i = 1; i <= 12; ++i)
        messages.push_back({{"index", i}, {"status", 1}, {"pdu", kDeliver}});
    return {{"phonebooks",
             {{"ME", {{"size", 250}, {"first", 1}, {"text_length", 30}, {"entries", entries}}}}},
            {"messages", {{"SM", {{"size", 20}, {"messages", messages}}}, {"ME", {{"size", 100}}}}},
            {"sim", {{"pin2", "5678"}, {"pin2_attempts", 3}}}};
}

class RequestsAgainstThePhone : public test::PhoneBehindThePool {
  protected:
    RequestsAgainstThePhone()
        : PhoneBehindThePool({.persona = "gsm", .stateJson = State().dump()}) {}

    // Fills the slots before Add() hands the request over, then waits for its result. Add() must
    // succeed even where a failure is expected, since that code arrives through Wait(). Waiting
    // here also keeps the caller's pvResult variables alive while the request uses them. The
    // request is returned so that its output slots can be read.
    template <typename Fill>
    std::unique_ptr<Request> Run(int32_t type, HRESULT expected, Fill fill) {
        auto r = Request::Create(conn, type);
        fill(*r);
        EXPECT_EQ(r->Add(), S_OK);
        EXPECT_EQ(r->Wait(), expected) << "type " << type;
        return r;
    }
    // Asks the simulator again on each call, so two calls can be compared as before and after.
    Json PhoneState() { return Json::parse(sim.stateJson()); }
};

// One phonebook entry as a flat array of four cells: index, number, name and an empty text. A
// table row has the same width.
Variant EntryVariant(int32_t index, const char16_t* number, const char16_t* name) {
    SafeArray a = SafeArray::VariantVector(4);
    a.PutElement({0}, Variant::I4(index));
    a.PutElement({1}, Variant(Bstr(number)));
    a.PutElement({2}, Variant(Bstr(name)));
    a.PutElement({3}, Variant(Bstr(u"")));
    return Variant(std::move(a));
}

TEST_F(RequestsAgainstThePhone, PhonebookTablesGoBothWays) {
    const Json before = PhoneState()["phonebooks"]["ME"];
    Variant table;
    Run(RequestType::ReadPhoneBookEntries, S_OK, [&](Request& r) {
        r.Params.values[0] = 2;
        // With -1 in both range slots the whole book comes back, as the 120 rows below show.
        r.Params.values[1] = -1;
        r.Params.values[2] = -1;
        r.Params.pvResult = &table;
    });
    ASSERT_TRUE(table.IsArray());
    const SafeArray& a = *table.array();
    ASSERT_EQ(a.Dimensions(), 2u);
    EXPECT_EQ(a.Bounds()[0].elements, 120u);
    EXPECT_EQ(a.Bounds()[1].elements, 4u);
    Variant cell;
    ASSERT_EQ(a.GetElement({0, 0}, cell), S_OK);
    // The index is read back as a 16-bit value, while EntryVariant() passes a 32-bit one; the
    // write request takes both.
    EXPECT_EQ(cell.vt(), VT_I2);
    EXPECT_EQ(cell.i2(), 1);
    // Subscripts start at zero: row 119 is entry 120, and column 2 is its name.
    ASSERT_EQ(a.GetElement({119, 2}, cell), S_OK);
    EXPECT_EQ(cell.bstr().ToUtf8(), "Name 120");

    // The table read is a table that can be written: the phone's store stays as it was.
    Run(RequestType::WritePhoneBookEntries, S_OK, [&](Request& r) {
        r.Params.values[0] = 2;
        r.Params.pvResult = &table;
    });
    // Compares the whole store, so a lost, moved or altered entry would fail here.
    EXPECT_EQ(PhoneState()["phonebooks"]["ME"], before);

    Variant entry = EntryVariant(7, u"+4930123", u"Neu");
    auto w = Run(RequestType::WritePhoneBookEntry, S_OK, [&](Request& r) {
        r.Params.values[0] = 2;
        r.Params.values[1] = 7;
        r.Params.pvResult = &entry;
    });
    // The slot that carried index 7 in holds -1 after the write, so it must be set again before
    // any reuse.
    EXPECT_EQ(w->Params.values[1], -1);
    EXPECT_TRUE(sim.logContains("AT+CPBW=7,\"+4930123\",145,\"Neu\""));

    // Two cells instead of four. The book number is the same valid one as before, so the array is
    // what gets refused.
    SafeArray shortRow = SafeArray::VariantVector(2);
    Variant bad(std::move(shortRow));
    Run(RequestType::WritePhoneBookEntry, E_INVALIDARG, [&](Request& r) {
        r.Params.values[0] = 2;
        r.Params.pvResult = &bad;
    });
    auto lengths =
        Run(RequestType::GetAllowedPBLength, S_OK, [&](Request& r) { r.Params.values[0] = 2; });
    // The text_length that State() gives the ME phonebook.
    EXPECT_EQ(lengths->Params.values[1], 30);
}

struct Collected : IListedMessages {
    // The lock covers all four vectors, so position i describes the same message in each. A
    // message without an array adds an empty string, which keeps them in step.
    void Append(const Variant& message, int32_t status, int32_t index, int32_t storage) override {
        std::lock_guard guard(mutex);
        const SafeArray* bytes = message.array();
        pdus.push_back(bytes ? BytesToHexText(bytes->Bytes()) : std::string());
        statuses.push_back(status);
        indices.push_back(index);
        storages.push_back(storage);
    }
    // High four bits first, so 0x07 becomes "07" and keeps its leading zero.
    static std::string BytesToHexText(const std::vector<uint8_t>& b) {
        static const char* digits = "0123456789ABCDEF";
        std::string s;
        for (uint8_t v : b) {
            s += digits[v >> 4];
            s += digits[v & 15];
        }
        return s;
    }
    std::mutex mutex;
    std::vector<std::string> pdus;
    std::vector<int32_t> statuses, indices, storages;
};

TEST_F(RequestsAgainstThePhone, MessagesListWriteAndStepThrough) {
    Variant list;
    Run(RequestType::ListSMS, S_OK, [&](Request& r) {
        r.Params.values[0] = SM_ALL;
        r.Params.values[1] = 0;
        r.Params.pvResult = &list;
    });
    ASSERT_TRUE(list.IsArray());
    EXPECT_EQ(list.array()->Bounds()[0].elements, 12u);
    EXPECT_EQ(list.array()->Bounds()[1].elements, 5u);
    Variant cell;
    ASSERT_EQ(list.array()->GetElement({0, 4}, cell), S_OK);
    // Column 4 holds the decoded text of the message, column 1 its status.
    EXPECT_EQ(cell.bstr().ToUtf8(), "Hello");
    ASSERT_EQ(list.array()->GetElement({0, 1}, cell), S_OK);
    EXPECT_EQ(cell.i4(), SM_REC_READ);

    auto stored = Run(RequestType::WriteSM, S_OK, [&](Request& r) {
        r.Params.texts[0] = "Hello";
        r.Params.texts[1] = "+491711234567";
        // With 0 here the message is built from the two texts; the raw write below sets 1 and
        // passes its bytes through pvResult.
        r.Params.values[0] = 0;
        r.Params.values[1] = 2;
        r.Params.values[4] = 0;
    });
    // An output slot: the index at which the message was stored.
    EXPECT_GT(stored->Params.values[5], 0);

    // A caller's own PDU, with a one-octet SMSC part.
    const uint8_t pdu[] = {0x00, 0x11, 0x00, 0x04, 0x81, 0x10, 0x71,
                           0x00, 0x00, 0x0B, 0x02, 0xC8, 0x34};
    Variant bytes(SafeArray::FromBytes(pdu));
    auto raw = Run(RequestType::WriteSM, S_OK, [&](Request& r) {
        r.Params.pvResult = &bytes;
        r.Params.values[0] = 1;
        r.Params.values[1] = SM_SM;
        r.Params.values[4] = 0;
    });
    EXPECT_GT(raw->Params.values[5], 0);
    // The command's length leaves out the SMSC part: 13 bytes less that one octet gives 12.
    EXPECT_TRUE(sim.logContains("AT+CMGW=12"));

    auto collected = std::make_shared<Collected>();
    Semaphore semaphore(0);
    auto step = Request::Create(conn, RequestType::ListByStepSM);
    step->Params.values[0] = SM_ALL | SM_SM | SM_ME;
    step->Params.values[1] = 0;
    step->Params.listedMessages = collected;
    // Set before Add(), so that no release is missed.
    step->SetCallerSemaphore(&semaphore);
    ASSERT_EQ(step->Add(), S_OK);
    EXPECT_EQ(step->Wait(), S_OK);
    // The 12 messages from State() plus the two written above. Reading without the lock is
    // possible because Wait() has already returned.
    ASSERT_EQ(collected->pdus.size(), 14u);
    // One more than the 14 messages, so a caller cannot take the count alone as the number of
    // messages.
    EXPECT_EQ(semaphore.Count(), 15);
    EXPECT_EQ(collected->pdus[0], kDeliver);
    EXPECT_EQ(collected->storages[0], SM_SM);
    EXPECT_EQ(collected->statuses.back(), SM_STO_UNSENT);

    auto sca = Run(RequestType::GetServiceCenterAddress, S_OK, [](Request&) {});
    EXPECT_EQ(sca->Params.texts[0], "+49172227300");
}

TEST_F(RequestsAgainstThePhone, Pin2GuardsFixedDialling) {
    Variant entry = EntryVariant(2, u"110", u"Police");
    Run(RequestType::WriteFixedDialPhoneBookEntry, ATC_E_SIM_PIN2REQUIRED,
        [&](Request& r) { r.Params.pvResult = &entry; });
    auto counter = Run(RequestType::GetPinCounter, S_OK, [](Request&) {});
    // Still the starting three: the write refused for want of PIN2 used up no attempt.
    EXPECT_EQ(counter->Params.values[0], 3);
    // A wrong PIN2 costs one attempt, so the counter read next must show 2.
    Run(RequestType::SetFixedDialPIN, ATC_E_INCORRECTPASSWORD,
        [](Request& r) { r.Params.texts[0] = "1111"; });
    counter = Run(RequestType::GetPinCounter, S_OK, [](Request&) {});
    EXPECT_EQ(counter->Params.values[0], 2);
    Run(RequestType::SetFixedDialPIN, S_OK, [](Request& r) { r.Params.texts[0] = "5678"; });
    // The same entry that was refused above now goes through, because PIN2 has been accepted in
    // between.
    Run(RequestType::WriteFixedDialPhoneBookEntry, S_OK,
        [&](Request& r) { r.Params.pvResult = &entry; });
    auto length = Run(RequestType::GetMaxPinLength, S_OK, [](Request&) {});
    EXPECT_EQ(length->Params.values[0], 8);
    Run(RequestType::DeleteFixedDialPhoneBookEntry, S_OK,
        [](Request& r) { r.Params.values[0] = 2; });
    // A quote inside the PIN would end the quoted parameter of an AT command early, so the request
    // is refused as a bad argument.
    Run(RequestType::SetPin, E_INVALIDARG, [](Request& r) { r.Params.texts[0] = "12\"4"; });
}

}  // namespace
}  // namespace fonexor
