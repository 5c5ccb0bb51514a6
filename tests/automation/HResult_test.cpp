#include "automation/HResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "automation/CodeNames.h"

namespace fonexor {
namespace {

TEST(AResultCode, FromWin32KeepsSuccessAndMovesErrorsIntoTheWin32Facility) {
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), MakeHResult(0x800700B7));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REQUEST_ABORTED), MakeHResult(0x800704D3));
    // An HRESULT passed in again stays what it was.
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<uint32_t>(E_FAIL)), E_FAIL);
    EXPECT_EQ(HRESULT_FACILITY(KLV_E_TIMEOUT), FACILITY_ITF);
    EXPECT_EQ(HRESULT_CODE(KLV_E_TIMEOUT), 0xB016u);
}

TEST(AResultCode, SuccessIncludesSFalseAndFailureHasTheTopBit) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
    EXPECT_TRUE(FAILED(ATC_E_PHONEFAILURE));
    EXPECT_FALSE(FAILED(S_FALSE));
}

TEST(AResultCode, PhoneErrorNumbersLandOnTheAtcFamily) {
    EXPECT_EQ(AtcErrorFromPhone(0), ATC_E_PHONEFAILURE);
    EXPECT_EQ(AtcErrorFromPhone(11), ATC_E_SIM_PINREQUIRED);
    EXPECT_EQ(AtcErrorFromPhone(500), ATC_E_CMS_UNKNOWN_ERROR);
}

TEST(AResultCode, ErrnoMapsToTheMatchingCode) {
    struct Case {
        int err;
        HRESULT hr;
    } cases[] = {
        {0, S_OK},
        {ENOENT, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {EACCES, E_ACCESSDENIED},
        {ENOMEM, E_OUTOFMEMORY},
        {ENOSPC, STG_E_MEDIUMFULL},
        {EEXIST, MakeHResult(0x800700B7)},
        {EIO, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HResultFromErrno(c.err), c.hr) << std::strerror(c.err);
    }
}

TEST(TheCodeNameTable, NamesTheCodesTheTraceKnows) {
    struct Case {
        HRESULT code;
        const char* name;
    } cases[] = {
        {0, "OK"},
        {KLV_E_TIMEOUT, "KLV_E_TIMEOUT"},
        {KLV_E_IRDASOCKETNOTSUPPORTED, "KLV_E_IRDASOCKETNOTSUPPORTED"},
        {KLV_E_IRDANOTINSTALLED, "KLV_E_IRDASOCKETNOTSUPPORTED"},
        {MakeHResult(0x80070005), "KLV_E_ACCESS_DENIED"},
        {IRMC_DATABASE_LOCKED, "IRMC_DATABASE_LOCKED"},
        {KLV_E_PCOBEX, "KLV_E_PCOBEX"},
        {ATC_E_SM_TRANSFER_REJECTED, "ATC_E_SM_TRANSFER_REJECTED"},
        {ATC_E_MISSING_INITCALL, "ATC_E_MISSING_INITCALL"},
        {KLV_E_FATAL, "KLV_E_FATAL"},
        {162, "E_ACCEPTED"},
        {196, "E_NOTFOUND"},
        {225, "E_DB_LOCKED"},
    };
    for (const Case& c : cases) {
        const char* name = CodeName(c.code);
        ASSERT_NE(name, nullptr) << std::hex << c.code;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(TheCodeNameTable, LeavesOtherCodesUnnamed) {
    for (HRESULT code : {S_FALSE, E_FAIL, MakeHResult(0x80001234), ATC_E_SIM_NOTINSERTED,
                         IRMC_FAILURE, MakeHResult(197)}) {
        EXPECT_EQ(CodeName(code), nullptr) << std::hex << code;
    }
}

}  // namespace
}  // namespace fonexor
