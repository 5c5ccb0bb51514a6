/*
 * Turns the number of a phone's last error into a result code by binary search in one constant
 * table. The stored value is either a number from the phone or a negative code the channel left
 * there itself, and the two public queries sort these cases out before they search.
 */
#include "at/AtErrorMap.h"

#include <algorithm>
#include <array>

namespace fonexor {
namespace {

// Keep this strictly ascending by number, because Find halves it. The declared size must follow
// the rows: with too few, the rest would be zero entries behind 770 and spoil the order.
constexpr std::array<PhoneErrorEntry, 48> kAll{{
    {1, ATC_E_NOCONNECTION},
    {2, ATC_E_LINKRESERVED},
    {3, ATC_E_OPERATION_NOT_ALLOWED},
    {4, ATC_E_OPERATION_NOT_SUPPORT},
    {5, ATC_E_PH_PINREQUIRED},
    {10, ATC_E_SIM_NOTINSERTED},
    {11, ATC_E_SIM_PINREQUIRED},
    {12, ATC_E_SIM_PUKREQUIRED},
    {13, ATC_E_SIM_FAILURE},
    {14, ATC_E_SIM_BUSY},
    {15, ATC_E_SIM_WRONG},
    {16, ATC_E_INCORRECTPASSWORD},
    {17, ATC_E_SIM_PIN2REQUIRED},
    {18, ATC_E_SIM_PUK2REQUIRED},
    {20, ATC_E_MEMORYFULL},
    {21, ATC_E_INVALIDINDEX},
    {22, ATC_E_NOTFOUND},
    {23, ATC_E_MEMORYFAILURE},
    {24, ATC_E_TEXTTOOLONG},
    {25, ATC_E_INVCHARINTEXT},
    {26, ATC_E_DIALSTRINGTOOLONG},
    {27, ATC_E_INVCHARINDIAL},
    {30, ATC_E_NONETWORKSERVICE},
    {31, ATC_E_NETWORKTIMEOUT},
    {95, ATC_E_INVALIDMESSAGE},
    {304, ATC_E_INVALIDPDU},
    {305, ATC_E_INVALIDTEXTMODE},
    // The message-service memory codes share the results of their equipment counterparts.
    {321, ATC_E_INVALIDINDEX},
    {322, ATC_E_MEMORYFULL},
    {330, ATC_E_SMSCUNKNOWN},
    {500, ATC_E_CMS_UNKNOWN_ERROR},
    {512, ATC_E_CALLBARREDBYBLACKLIST},
    {513, ATC_E_PHONELINKRESERVED},
    {514, ATC_E_INVALIDDIALSTRING},
    {515, ATC_E_PHONEBUSY},
    {550, ATC_E_PH_SIMPUKREQUIRED},
    {551, ATC_E_NTF_SIMPINREQUIRED},
    {552, ATC_E_NTFSIM_PUKREQUIRED},
    {553, ATC_E_PH_NETPINREQUIRED},
    {554, ATC_E_PH_NETPUKREQUIRED},
    {555, ATC_E_PH_SPPINREQUIRED},
    {556, ATC_E_PH_SPPUKREQUIRED},
    {557, ATC_E_PH_CPPINREQUIRED},
    {558, ATC_E_PH_CPPUKREQUIRED},
    {559, ATC_E_FEATUREPINREQUIRED},
    {560, ATC_E_FEATUREPUKREQUIRED},
    {769, ATC_E_UNASSIGNED_NUMBER},
    {770, ATC_E_SM_TRANSFER_REJECTED},
}};

const PhoneErrorEntry* Find(int32_t phoneError) {
    // lower_bound gives the first entry not below the number, which need not be equal: 6 stops at
    // the entry for 10 and so gives null.
    auto it =
        std::lower_bound(kAll.begin(), kAll.end(), phoneError,
                         [](const PhoneErrorEntry& e, int32_t n) { return e.phoneError < n; });
    return it != kAll.end() && it->phoneError == phoneError ? &*it : nullptr;
}

}  // namespace

std::span<const PhoneErrorEntry> PhoneErrorTable() {
    return kAll;
}

HRESULT MapPhoneError(int32_t lastPhoneError) {
    if (lastPhoneError == kNoPhoneError) return S_OK;
    // No entry is negative, so stored codes are settled here; any outside these three becomes the
    // general failure.
    if (lastPhoneError < 0) {
        if (lastPhoneError == ATC_E_INVALIDPHONEBOOKTYPE ||
            lastPhoneError == ATC_E_INVALIDMEMORYTYPE || lastPhoneError == KLV_E_NOCONNECTION)
            return lastPhoneError;
        return ATC_E_PHONEFAILURE;
    }
    const PhoneErrorEntry* entry = Find(lastPhoneError);
    // 0, from a bare ERROR, has no entry and ends here as the general failure too.
    return entry ? entry->code : ATC_E_PHONEFAILURE;
}

bool IsKnownPhoneError(int32_t lastPhoneError) {
    // The renumbered message-service codes are the channel's own, not numbers a phone sends.
    if (lastPhoneError == 769 || lastPhoneError == 770) return false;
    // 0 counts as known although the table lacks it, since phones do answer a bare ERROR.
    return lastPhoneError == kNoPhoneError || lastPhoneError == KLV_E_NOCONNECTION ||
           lastPhoneError == 0 || Find(lastPhoneError) != nullptr;
}

}  // namespace fonexor
