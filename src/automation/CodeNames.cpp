/*
 * Translates a result code into its symbolic name by binary search over a constant table ordered
 * by the unsigned value of the code. A compile-time check proves the order, and CodeName relies on
 * it without checking again. The table is read-only, so lookups need no lock, and the returned
 * strings are literals that live as long as the program and must not be freed.
 */
#include "automation/CodeNames.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fonexor {
namespace {

// One table row. The code is unsigned so that failure codes, which are negative as HRESULT, sort
// after the small positive ones.
struct Entry {
    uint32_t code;
    const char* name;
};

// Exactly the names the trace log knows; codes outside it print bare.
constexpr Entry kNames[] = {
    {0, "OK"},
    {162, "E_ACCEPTED"},
    {164, "E_NOCONTENT"},
    {177, "E_MOVED"},
    {178, "E_MOVEDTEMP"},
    {192, "E_BAD_REQUEST"},
    {193, "E_UNAUTORIZED"},
    {195, "E_FORBIDDEN"},
    {196, "E_NOTFOUND"},
    {198, "E_NOT_ACCEPTABLE"},
    {201, "E_CONFLICT"},
    {202, "E_GONE"},
    {208, "E_SERVER"},
    {209, "E_NOT_IMPL"},
    {211, "E_NO_SERVICE"},
    {224, "E_DATABASEFULL"},
    {225, "E_DB_LOCKED"},
    {0x80040300, "KLV_E_ABORT"},
    {0x80040301, "KLV_E_RESUMELATER"},
    {0x80042000, "ATC_E_PHONEFAILURE"},
    {0x80042001, "ATC_E_NOCONNECTION"},
    {0x80042002, "ATC_E_LINKRESERVED"},
    {0x80042003, "ATC_E_OPERATION_NOT_ALLOWED"},
    {0x80042004, "ATC_E_OPERATION_NOT_SUPPORT"},
    {0x80042005, "ATC_E_PH_PINREQUIRED"},
    {0x8004200C, "ATC_E_SIM_PUKREQUIRED"},
    {0x8004200D, "ATC_E_SIM_FAILURE"},
    {0x8004200E, "ATC_E_SIM_BUSY"},
    {0x8004200F, "ATC_E_SIM_WRONG"},
    {0x80042010, "ATC_E_INCORRECTPASSWORD"},
    {0x80042011, "ATC_E_SIM_PIN2REQUIRED"},
    {0x80042014, "ATC_E_MEMORYFULL"},
    {0x80042015, "ATC_E_INVALIDINDEX"},
    {0x80042016, "ATC_E_NOTFOUND"},
    {0x80042017, "ATC_E_MEMORYFAILURE"},
    {0x80042018, "ATC_E_TEXTTOOLONG"},
    {0x80042019, "ATC_E_INVCHARINTEXT"},
    {0x8004201A, "ATC_E_DIALSTRINGTOOLONG"},
    {0x8004201B, "ATC_E_INVCHARINDIAL"},
    {0x8004201E, "ATC_E_NONETWORKSERVICE"},
    {0x8004201F, "ATC_E_NETWORKTIMEOUT"},
    {0x8004205F, "ATC_E_INVALIDMESSAGE"},
    {0x80042130, "ATC_E_INVALIDPDU"},
    {0x80042131, "ATC_E_INVALIDTEXTMODE"},
    {0x8004214A, "ATC_E_SMSCUNKNOWN"},
    {0x800421F4, "ATC_E_CMS_UNKNOWN_ERROR"},
    {0x80042200, "ATC_E_CALLBARREDBYBLACKLIST"},
    {0x80042201, "ATC_E_PHONELINKRESERVED"},
    {0x80042202, "ATC_E_INVALIDDIALSTRING"},
    {0x80042203, "ATC_E_PHONEBUSY"},
    {0x80042226, "ATC_E_PH_SIMPUKREQUIRED"},
    {0x80042227, "ATC_E_NTF_SIMPINREQUIRED"},
    {0x80042228, "ATC_E_NTFSIM_PUKREQUIRED"},
    {0x80042229, "ATC_E_PH_NETPINREQUIRED"},
    {0x8004222A, "ATC_E_PH_NETPUKREQUIRED"},
    {0x8004222B, "ATC_E_PH_SPPINREQUIRED"},
    {0x8004222C, "ATC_E_PH_SPPUKREQUIRED"},
    {0x8004222D, "ATC_E_PH_CPPINREQUIRED"},
    {0x8004222E, "ATC_E_PH_CPPUKREQUIRED"},
    {0x8004222F, "ATC_E_FEATUREPINREQUIRED"},
    {0x80042230, "ATC_E_FEATUREPUKREQUIRED"},
    {0x80042301, "ATC_E_UNASSIGNED_NUMBER"},
    {0x80042302, "ATC_E_SM_TRANSFER_REJECTED"},
    {0x80043004, "IRMC_NO_OP"},
    {0x80043008, "IRMC_WRONG_TRANSPORT"},
    {0x8004300B, "IRMC_RESTRICTED_ACCESS"},
    {0x8004300D, "IRMC_DATABASE_LOCKED"},
    {0x80044001, "ATC_E_SIMULATION"},
    {0x80044002, "ATC_E_INVALIDPHONEBOOKTYPE"},
    {0x80044003, "ATC_E_INVALIDMEMORYTYPE"},
    {0x80044004, "ATC_E_MISSING_INITCALL"},
    {0x80048000, "KLV_E_PCOBEX"},
    {0x80048001, "KLV_E_SERVICENOTSUPPORTED"},
    {0x8004A001, "KLV_E_PORTUSED"},
    {0x8004A002, "KLV_E_INVALIDPORT"},
    {0x8004A004, "KLV_E_NOTEVRANO"},
    {0x8004A010, "KLV_E_IRDASOCKETNOTSUPPORTED"},
    {0x8004A011, "KLV_E_IRDASOCKETNOTSUPPORTED"},
    {0x8004A012, "KLV_E_WRONGDRIVER"},
    {0x8004A013, "KLV_E_SOCKETNOTSUPPORTED"},
    {0x8004A014, "KLV_E_MSNOTSUPPORTED"},
    {0x8004A0FF, "KLV_E_CANCELLED"},
    {0x8004B001, "KLV_E_NOCONNECTION"},
    {0x8004B004, "KLV_E_BADCONNECTION"},
    {0x8004B015, "KLV_E_SOCKETTIMEOUT"},
    {0x8004B016, "KLV_E_TIMEOUT"},
    {0x8004C0B2, "KLV_E_DISKCHANGED"},
    {0x8004C0C4, "KLV_E_FILENOTFOUND"},
    {0x8004C0C5, "KLV_E_SYSTEMFILE"},
    {0x8004C0C9, "KLV_E_FILEEXISTSALREADY"},
    {0x8004FFFF, "KLV_E_FATAL"},
    {0x80070005, "KLV_E_ACCESS_DENIED"},
};

// Compares neighbours with >=, so it rejects a duplicate code as well as a wrong order. A new row
// must go at its numeric place: 0x8004200A belongs between 0x80042005 and 0x8004200C, and
// appending it at the end stops the build.
constexpr bool sortedUnique() {
    for (size_t i = 1; i < std::size(kNames); ++i) {
        if (kNames[i - 1].code >= kNames[i].code) return false;
    }
    return true;
}
static_assert(sortedUnique(), "code-name table must stay sorted for the binary search");

}  // namespace

const char* CodeName(HRESULT code) {
    // The same unsigned view as the table: E_ACCESSDENIED becomes 0x80070005, the last row, and
    // prints as KLV_E_ACCESS_DENIED because both constants share that value.
    const auto key = static_cast<uint32_t>(code);
    const auto* end = std::end(kNames);
    // Finds the first row whose code is not below the key: 163 stops at the row for 164, while
    // 0x8007000E lies above the last row and gives end.
    const auto* it = std::lower_bound(std::begin(kNames), end, key,
                                      [](const Entry& e, uint32_t k) { return e.code < k; });
    // The end test must come first, since end cannot be dereferenced. The equality test then turns
    // a near miss, such as 163 landing on 164, into nullptr.
    return it != end && it->code == key ? it->name : nullptr;
}

}  // namespace fonexor
