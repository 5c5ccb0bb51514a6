/*
 * Checks how result codes are built, classified and turned into names. The first tests cover the
 * arithmetic: Win32 and errno values become HRESULTs, and the top bit alone separates failure from
 * success. The rest look codes up through CodeName(), which returns a fixed name or null. The name
 * tests cover chosen codes, then a long list of constants, then codes that must stay without a
 * name.
 */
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
    // The error number stays in the low 16 bits below 0x8007: 183 is 0xB7 and gives 0x800700B7,
    // and 1235 is 0x4D3 and gives 0x800704D3.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), MakeHResult(0x800700B7));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REQUEST_ABORTED), MakeHResult(0x800704D3));
    // An HRESULT passed in again stays what it was.
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<uint32_t>(E_FAIL)), E_FAIL);
    // Facility and code are read back separately, which pins both halves of the constant: the
    // facility above bit 16 and 0xB016 in the low 16 bits.
    EXPECT_EQ(HRESULT_FACILITY(KLV_E_TIMEOUT), FACILITY_ITF);
    EXPECT_EQ(HRESULT_CODE(KLV_E_TIMEOUT), 0xB016u);
}

TEST(AResultCode, SuccessIncludesSFalseAndFailureHasTheTopBit) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    // S_FALSE is a success other than S_OK, so comparing a result with S_OK is a narrower test
    // than SUCCEEDED().
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
    EXPECT_TRUE(FAILED(ATC_E_PHONEFAILURE));
    EXPECT_FALSE(FAILED(S_FALSE));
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
    // EEXIST must give the code of ERROR_ALREADY_EXISTS, the same 0x800700B7 as in the Win32 test
    // above. ENOSPC maps to a storage code, so a caller cannot assume that each errno ends up in
    // the Win32 facility.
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
    // The name returned need not be the spelling of the constant passed in: KLV_E_IRDANOTINSTALLED
    // comes back as KLV_E_IRDASOCKETNOTSUPPORTED, and 0 as plain "OK". Small positive values such
    // as 162 have names too, so the lookup must not be limited to codes with the failure bit.
    for (const Case& c : cases) {
        const char* name = CodeName(c.code);
        // ASSERT leaves the whole test at the first code without a name, so the cases after it are
        // not run.
        ASSERT_NE(name, nullptr) << std::hex << c.code;
        EXPECT_STREQ(name, c.name);
    }
}

// Every constant the table names carries its own name back.
TEST(TheCodeNameTable, NamesEveryNamedConstantByItsOwnName) {
// Value and text come from one argument, so a row cannot pair a constant with another's name. The
// # operator takes the argument as written, before any macro expansion.
#define FX_NAMED(c) \
    { c, #c }
    // If two constants share a value, only the one whose name the table holds can stand here,
    // because the lookup sees nothing but the number. KLV_E_IRDANOTINSTALLED would fail in this
    // list for giving back another name.
    const struct {
        HRESULT code;
        const char* name;
    } named[] = {
        FX_NAMED(ATC_E_CALLBARREDBYBLACKLIST),
        FX_NAMED(ATC_E_CMS_UNKNOWN_ERROR),
        FX_NAMED(ATC_E_DIALSTRINGTOOLONG),
        FX_NAMED(ATC_E_FEATUREPINREQUIRED),
        FX_NAMED(ATC_E_FEATUREPUKREQUIRED),
        FX_NAMED(ATC_E_INCORRECTPASSWORD),
        FX_NAMED(ATC_E_INVALIDDIALSTRING),
        FX_NAMED(ATC_E_INVALIDINDEX),
        FX_NAMED(ATC_E_INVALIDMEMORYTYPE),
        FX_NAMED(ATC_E_INVALIDMESSAGE),
        FX_NAMED(ATC_E_INVALIDPDU),
        FX_NAMED(ATC_E_INVALIDPHONEBOOKTYPE),
        FX_NAMED(ATC_E_INVALIDTEXTMODE),
        FX_NAMED(ATC_E_INVCHARINDIAL),
        FX_NAMED(ATC_E_INVCHARINTEXT),
        FX_NAMED(ATC_E_LINKRESERVED),
        FX_NAMED(ATC_E_MEMORYFAILURE),
        FX_NAMED(ATC_E_MEMORYFULL),
        FX_NAMED(ATC_E_MISSING_INITCALL),
        FX_NAMED(ATC_E_NETWORKTIMEOUT),
        FX_NAMED(ATC_E_NOCONNECTION),
        FX_NAMED(ATC_E_NONETWORKSERVICE),
        FX_NAMED(ATC_E_NOTFOUND),
        FX_NAMED(ATC_E_NTFSIM_PUKREQUIRED),
        FX_NAMED(ATC_E_NTF_SIMPINREQUIRED),
        FX_NAMED(ATC_E_OPERATION_NOT_ALLOWED),
        FX_NAMED(ATC_E_OPERATION_NOT_SUPPORT),
        FX_NAMED(ATC_E_PHONEBUSY),
        FX_NAMED(ATC_E_PHONEFAILURE),
        FX_NAMED(ATC_E_PHONELINKRESERVED),
        FX_NAMED(ATC_E_PH_CPPINREQUIRED),
        FX_NAMED(ATC_E_PH_CPPUKREQUIRED),
        FX_NAMED(ATC_E_PH_NETPINREQUIRED),
        FX_NAMED(ATC_E_PH_NETPUKREQUIRED),
        FX_NAMED(ATC_E_PH_PINREQUIRED),
        FX_NAMED(ATC_E_PH_SIMPUKREQUIRED),
        FX_NAMED(ATC_E_PH_SPPINREQUIRED),
        FX_NAMED(ATC_E_PH_SPPUKREQUIRED),
        FX_NAMED(ATC_E_SIMULATION),
        FX_NAMED(ATC_E_SIM_BUSY),
        FX_NAMED(ATC_E_SIM_FAILURE),
        FX_NAMED(ATC_E_SIM_PIN2REQUIRED),
        FX_NAMED(ATC_E_SIM_PUKREQUIRED),
        FX_NAMED(ATC_E_SIM_WRONG),
        FX_NAMED(ATC_E_SMSCUNKNOWN),
        FX_NAMED(ATC_E_SM_TRANSFER_REJECTED),
        FX_NAMED(ATC_E_TEXTTOOLONG),
        FX_NAMED(ATC_E_UNASSIGNED_NUMBER),
        FX_NAMED(IRMC_DATABASE_LOCKED),
        FX_NAMED(IRMC_NO_OP),
        FX_NAMED(IRMC_RESTRICTED_ACCESS),
        FX_NAMED(IRMC_WRONG_TRANSPORT),
        FX_NAMED(KLV_E_ABORT),
        FX_NAMED(KLV_E_ACCESS_DENIED),
        FX_NAMED(KLV_E_BADCONNECTION),
        FX_NAMED(KLV_E_CANCELLED),
        FX_NAMED(KLV_E_DISKCHANGED),
        FX_NAMED(KLV_E_FATAL),
        FX_NAMED(KLV_E_FILEEXISTSALREADY),
        FX_NAMED(KLV_E_FILENOTFOUND),
        FX_NAMED(KLV_E_INVALIDPORT),
        FX_NAMED(KLV_E_IRDASOCKETNOTSUPPORTED),
        FX_NAMED(KLV_E_MSNOTSUPPORTED),
        FX_NAMED(KLV_E_NOCONNECTION),
        FX_NAMED(KLV_E_NOTEVRANO),
        FX_NAMED(KLV_E_PCOBEX),
        FX_NAMED(KLV_E_PORTUSED),
        FX_NAMED(KLV_E_RESUMELATER),
        FX_NAMED(KLV_E_SERVICENOTSUPPORTED),
        FX_NAMED(KLV_E_SOCKETNOTSUPPORTED),
        FX_NAMED(KLV_E_SOCKETTIMEOUT),
        FX_NAMED(KLV_E_SYSTEMFILE),
        FX_NAMED(KLV_E_TIMEOUT),
        FX_NAMED(KLV_E_WRONGDRIVER),
    };
#undef FX_NAMED
    for (const auto& c : named) {
        const char* name = CodeName(c.code);
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(TheCodeNameTable, LeavesOtherCodesUnnamed) {
    // A null result is normal even for declared constants such as ATC_E_SIM_NOTINSERTED, so
    // callers need a fallback before printing. 197 lies directly after the named 196, which shows
    // that a near match does not count.
    for (HRESULT code : {S_FALSE, E_FAIL, MakeHResult(0x80001234), ATC_E_SIM_NOTINSERTED,
                         IRMC_FAILURE, MakeHResult(197)}) {
        EXPECT_EQ(CodeName(code), nullptr) << std::hex << code;
    }
}

}  // namespace
}  // namespace fonexor
