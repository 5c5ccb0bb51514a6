/*
 * Defines the signed 32-bit result type, the helpers that take it apart and the constants that
 * name its values. The sign bit marks failure, bits 16 to 28 hold the facility and the low 16 bits
 * the code within it. The ERROR_ constants are bare Win32 numbers: they must pass through
 * HRESULT_FROM_WIN32 before being returned as a result, because a plain 2 would read as success.
 * HResultFromErrno produces results for failed system calls.
 */
#pragma once
// Result codes: the standard automation codes, the Win32 facility and the server's three
// families (ATC_E_, KLV_E_, IRMC_), all 32-bit with the values clients already know.

#include <cstdint>

namespace fonexor {

using HRESULT = int32_t;

// Lets failure codes be written in their usual hex form although they do not fit a positive
// int32_t: 0x80004005 becomes -2147467259, with the same 32 bits.
constexpr HRESULT MakeHResult(uint32_t value) {
    return static_cast<HRESULT>(value);
}

// Only the sign counts, so S_FALSE and plain positive numbers such as 196 pass as well as S_OK.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

constexpr uint32_t FACILITY_NULL = 0;
// Codes of this facility have a meaning only together with the interface that returned them;
// ErrorGuidFor keeps the interface id for them and drops it for FACILITY_WIN32.
constexpr uint32_t FACILITY_ITF = 4;
constexpr uint32_t FACILITY_WIN32 = 7;

// The mask keeps 13 bits and removes the severity bit and the two below it: 0x80070005 gives
// 0x8007 & 0x1FFF = 7, and 0x80042016 gives 4.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<uint32_t>(hr) >> 16) & 0x1FFF;
}
// The facility is lost here, so equal results do not mean equal errors: STG_E_ACCESSDENIED and
// E_ACCESSDENIED both give 5.
constexpr uint32_t HRESULT_CODE(HRESULT hr) {
    return static_cast<uint32_t>(hr) & 0xFFFF;
}

// Win32 error numbers that the server maps or reports.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
// 14 is 0x0E, so wrapping it yields exactly E_OUTOFMEMORY; wrapping ERROR_NOT_ENOUGH_MEMORY yields
// 0x80070008, which does not compare equal to it.
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
// HResultFromErrno falls back to this number for an errno it does not list, giving 0x8007001F.
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
// 87 is 0x57, so the wrapped form equals E_INVALIDARG.
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BAD_PATHNAME = 161;
// Wraps to 0x800700B7 and is the form HResultFromErrno gives for EEXIST; ERROR_FILE_EXISTS wraps
// to 0x80070050, so a test for one misses the other.
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_MEDIA_CHANGED = 1110;
constexpr uint32_t ERROR_CANCELLED = 1223;
constexpr uint32_t ERROR_REQUEST_ABORTED = 1235;
constexpr uint32_t ERROR_TIMEOUT = 1460;

// Zero stays S_OK, and a value with the top bit set is taken as a finished HRESULT and passed
// through, so wrapping twice does no harm. Other values keep their low 16 bits and get facility 7
// and the failure bit: 1460 is 0x05B4 and becomes 0x800705B4.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
    return static_cast<int32_t>(error) <= 0
               ? static_cast<HRESULT>(error)
               : MakeHResult((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Standard codes.
constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it; a caller that must tell it from S_OK has to compare the
// value.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
// This and the next three are Win32 numbers already wrapped: 5, 6, 14 and 87 under facility 7.
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
// These three class errors use facility 4, like most of the server's own codes, so only the low 16
// bits keep them apart. New server codes must avoid 0x0110, 0x0111 and 0x0154.
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
// The DISP_E_ codes have facility 2, for which ErrorGuidFor returns the null GUID.
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
// Same low word as a wrapped ERROR_FILE_NOT_FOUND, but facility 3 instead of 7: 0x80030002 against
// 0x80070002. HResultFromErrno returns the latter for ENOENT.
constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHResult(0x80030057);
// 0x70 is 112, the number of ERROR_DISK_FULL, under the storage facility. HResultFromErrno returns
// this code for a full disk or quota, not the wrapped Win32 number.
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070);
constexpr HRESULT STG_E_REVERTED = MakeHResult(0x80030102);

// ATC_E_: AT layer. 0x80042000 + a +CME/+CMS error number, then the layer's own checks and the
// handsets' file operations.
constexpr HRESULT ATC_E_PHONEFAILURE = MakeHResult(0x80042000);
constexpr HRESULT ATC_E_NOCONNECTION = MakeHResult(0x80042001);
constexpr HRESULT ATC_E_LINKRESERVED = MakeHResult(0x80042002);
constexpr HRESULT ATC_E_OPERATION_NOT_ALLOWED = MakeHResult(0x80042003);
constexpr HRESULT ATC_E_OPERATION_NOT_SUPPORT = MakeHResult(0x80042004);
constexpr HRESULT ATC_E_PH_PINREQUIRED = MakeHResult(0x80042005);
// The offset is the modem's decimal error number in hex: +CME ERROR 10 gives 0x80042000 + 0x0A.
constexpr HRESULT ATC_E_SIM_NOTINSERTED = MakeHResult(0x8004200A);
constexpr HRESULT ATC_E_SIM_PINREQUIRED = MakeHResult(0x8004200B);
constexpr HRESULT ATC_E_SIM_PUKREQUIRED = MakeHResult(0x8004200C);
constexpr HRESULT ATC_E_SIM_FAILURE = MakeHResult(0x8004200D);
constexpr HRESULT ATC_E_SIM_BUSY = MakeHResult(0x8004200E);
constexpr HRESULT ATC_E_SIM_WRONG = MakeHResult(0x8004200F);
constexpr HRESULT ATC_E_INCORRECTPASSWORD = MakeHResult(0x80042010);
constexpr HRESULT ATC_E_SIM_PIN2REQUIRED = MakeHResult(0x80042011);
constexpr HRESULT ATC_E_SIM_PUK2REQUIRED = MakeHResult(0x80042012);
constexpr HRESULT ATC_E_MEMORYFULL = MakeHResult(0x80042014);
constexpr HRESULT ATC_E_INVALIDINDEX = MakeHResult(0x80042015);
constexpr HRESULT ATC_E_NOTFOUND = MakeHResult(0x80042016);
constexpr HRESULT ATC_E_MEMORYFAILURE = MakeHResult(0x80042017);
constexpr HRESULT ATC_E_TEXTTOOLONG = MakeHResult(0x80042018);
constexpr HRESULT ATC_E_INVCHARINTEXT = MakeHResult(0x80042019);
constexpr HRESULT ATC_E_DIALSTRINGTOOLONG = MakeHResult(0x8004201A);
constexpr HRESULT ATC_E_INVCHARINDIAL = MakeHResult(0x8004201B);
constexpr HRESULT ATC_E_NONETWORKSERVICE = MakeHResult(0x8004201E);
constexpr HRESULT ATC_E_NETWORKTIMEOUT = MakeHResult(0x8004201F);
constexpr HRESULT ATC_E_INVALIDMESSAGE = MakeHResult(0x8004205F);
// From the +CMS range: 304 is 0x130, hence 0x80042130.
constexpr HRESULT ATC_E_INVALIDPDU = MakeHResult(0x80042130);
constexpr HRESULT ATC_E_INVALIDTEXTMODE = MakeHResult(0x80042131);
constexpr HRESULT ATC_E_SMSCUNKNOWN = MakeHResult(0x8004214A);
// +CMS ERROR 500, the unknown error: 500 is 0x1F4.
constexpr HRESULT ATC_E_CMS_UNKNOWN_ERROR = MakeHResult(0x800421F4);
constexpr HRESULT ATC_E_CALLBARREDBYBLACKLIST = MakeHResult(0x80042200);
constexpr HRESULT ATC_E_PHONELINKRESERVED = MakeHResult(0x80042201);
constexpr HRESULT ATC_E_INVALIDDIALSTRING = MakeHResult(0x80042202);
// Not the same value as ATC_E_SIM_PUKREQUIRED (0x8004200C), so testing for one does not catch the
// other.
constexpr HRESULT ATC_E_PHONEBUSY = MakeHResult(0x80042203);
constexpr HRESULT ATC_E_PH_SIMPUKREQUIRED = MakeHResult(0x80042226);
constexpr HRESULT ATC_E_NTF_SIMPINREQUIRED = MakeHResult(0x80042227);
constexpr HRESULT ATC_E_NTFSIM_PUKREQUIRED = MakeHResult(0x80042228);
constexpr HRESULT ATC_E_PH_NETPINREQUIRED = MakeHResult(0x80042229);
constexpr HRESULT ATC_E_PH_NETPUKREQUIRED = MakeHResult(0x8004222A);
constexpr HRESULT ATC_E_PH_SPPINREQUIRED = MakeHResult(0x8004222B);
constexpr HRESULT ATC_E_PH_SPPUKREQUIRED = MakeHResult(0x8004222C);
constexpr HRESULT ATC_E_PH_CPPINREQUIRED = MakeHResult(0x8004222D);
constexpr HRESULT ATC_E_PH_CPPUKREQUIRED = MakeHResult(0x8004222E);
constexpr HRESULT ATC_E_FEATUREPINREQUIRED = MakeHResult(0x8004222F);
constexpr HRESULT ATC_E_FEATUREPUKREQUIRED = MakeHResult(0x80042230);
constexpr HRESULT ATC_E_UNASSIGNED_NUMBER = MakeHResult(0x80042301);
constexpr HRESULT ATC_E_SM_TRANSFER_REJECTED = MakeHResult(0x80042302);
// The AT layer's own checks.
constexpr HRESULT ATC_E_SIMULATION = MakeHResult(0x80044001);
constexpr HRESULT ATC_E_INVALIDPHONEBOOKTYPE = MakeHResult(0x80044002);
constexpr HRESULT ATC_E_INVALIDMEMORYTYPE = MakeHResult(0x80044003);
constexpr HRESULT ATC_E_MISSING_INITCALL = MakeHResult(0x80044004);
// Handset file operations, in the order of their message ids 8550..8564.
constexpr HRESULT ATC_E_INVALIDLIST = MakeHResult(0x80045001);
// Code and message id advance together: id 8550 + n belongs to 0x80045001 + n, so this one is 8551
// and ATC_E_FILEREADONLY is 8564. Inserting a code in the middle would shift the pairing. CodeName
// has no names for this block and returns nullptr.
constexpr HRESULT ATC_E_WPHONEBUSY = MakeHResult(0x80045002);
constexpr HRESULT ATC_E_USERABORT = MakeHResult(0x80045003);
constexpr HRESULT ATC_E_RAMFAILED = MakeHResult(0x80045004);
constexpr HRESULT ATC_E_WRONGSELECT = MakeHResult(0x80045005);
constexpr HRESULT ATC_E_UNSFILEFOLDER = MakeHResult(0x80045006);
constexpr HRESULT ATC_E_FILENAME = MakeHResult(0x80045007);
constexpr HRESULT ATC_E_FILESIZE = MakeHResult(0x80045008);
constexpr HRESULT ATC_E_FILESIZEZERO = MakeHResult(0x80045009);
constexpr HRESULT ATC_E_COPYRESTRICTED = MakeHResult(0x8004500A);
constexpr HRESULT ATC_E_BINDATALENGTH = MakeHResult(0x8004500B);
constexpr HRESULT ATC_E_CONVERFAILED = MakeHResult(0x8004500C);
constexpr HRESULT ATC_E_EXTFILEEXIST = MakeHResult(0x8004500D);
constexpr HRESULT ATC_E_FILENOTFOUND = MakeHResult(0x8004500E);
constexpr HRESULT ATC_E_FILEREADONLY = MakeHResult(0x8004500F);

// KLV_E_: ports, transports, links and files.
constexpr HRESULT KLV_E_ABORT = MakeHResult(0x80040300);
constexpr HRESULT KLV_E_RESUMELATER = MakeHResult(0x80040301);
constexpr HRESULT KLV_E_PCOBEX = MakeHResult(0x80048000);
constexpr HRESULT KLV_E_SERVICENOTSUPPORTED = MakeHResult(0x80048001);
constexpr HRESULT KLV_E_PORTUSED = MakeHResult(0x8004A001);
constexpr HRESULT KLV_E_INVALIDPORT = MakeHResult(0x8004A002);
constexpr HRESULT KLV_E_NOTEVRANO = MakeHResult(0x8004A004);
constexpr HRESULT KLV_E_IRDASOCKETNOTSUPPORTED = MakeHResult(0x8004A010);
constexpr HRESULT KLV_E_IRDANOTINSTALLED = MakeHResult(0x8004A011);
constexpr HRESULT KLV_E_WRONGDRIVER = MakeHResult(0x8004A012);
constexpr HRESULT KLV_E_SOCKETNOTSUPPORTED = MakeHResult(0x8004A013);
constexpr HRESULT KLV_E_MSNOTSUPPORTED = MakeHResult(0x8004A014);
// Cancelling has several unequal codes, among them this one, KLV_E_ABORT, E_ABORT, ATC_E_USERABORT
// and IRMC_CANCELLED. Code that treats it specially must test each one that can reach it.
constexpr HRESULT KLV_E_CANCELLED = MakeHResult(0x8004A0FF);
constexpr HRESULT KLV_E_NOCONNECTION = MakeHResult(0x8004B001);
constexpr HRESULT KLV_E_BADCONNECTION = MakeHResult(0x8004B004);
constexpr HRESULT KLV_E_SOCKETTIMEOUT = MakeHResult(0x8004B015);
// Differs from KLV_E_SOCKETTIMEOUT and from the wrapped ERROR_TIMEOUT that HResultFromErrno
// returns for ETIMEDOUT.
constexpr HRESULT KLV_E_TIMEOUT = MakeHResult(0x8004B016);
constexpr HRESULT KLV_E_DISKCHANGED = MakeHResult(0x8004C0B2);
// A separate value from ATC_E_FILENOTFOUND, STG_E_FILENOTFOUND and the wrapped Win32 code, so the
// layer that failed stays recognisable.
constexpr HRESULT KLV_E_FILENOTFOUND = MakeHResult(0x8004C0C4);
constexpr HRESULT KLV_E_SYSTEMFILE = MakeHResult(0x8004C0C5);
constexpr HRESULT KLV_E_FILEEXISTSALREADY = MakeHResult(0x8004C0C9);
constexpr HRESULT KLV_E_FATAL = MakeHResult(0x8004FFFF);
// Equal to E_ACCESSDENIED, so one switch cannot list both. Its facility is 7 rather than 4, and
// ErrorGuidFor therefore returns the null GUID for it.
constexpr HRESULT KLV_E_ACCESS_DENIED = MakeHResult(0x80070005);

// IRMC_: synchronisation sessions.
constexpr HRESULT IRMC_E_POINTER = E_POINTER;
// The top bit is set, so FAILED is true for this value, as it is for IRMC_PENDING and
// IRMC_CONTINUE. Compare these codes by value instead of using SUCCEEDED.
constexpr HRESULT IRMC_SUCCESS = MakeHResult(0x80043000);
constexpr HRESULT IRMC_FAILURE = MakeHResult(0x80043001);
constexpr HRESULT IRMC_PENDING = MakeHResult(0x80043002);
constexpr HRESULT IRMC_INVALID_PARAMETER = MakeHResult(0x80043003);
constexpr HRESULT IRMC_NO_OP = MakeHResult(0x80043004);
constexpr HRESULT IRMC_CANCELLED = MakeHResult(0x80043005);
constexpr HRESULT IRMC_DISCONNECTED = MakeHResult(0x80043006);
constexpr HRESULT IRMC_RESOURCES = MakeHResult(0x80043007);
constexpr HRESULT IRMC_WRONG_TRANSPORT = MakeHResult(0x80043008);
constexpr HRESULT IRMC_CONTINUE = MakeHResult(0x80043009);
constexpr HRESULT IRMC_EMPTY_ENTRY = MakeHResult(0x8004300A);
constexpr HRESULT IRMC_RESTRICTED_ACCESS = MakeHResult(0x8004300B);
constexpr HRESULT IRMC_INDEX_NOT_FOUND = MakeHResult(0x8004300C);
constexpr HRESULT IRMC_DATABASE_LOCKED = MakeHResult(0x8004300D);
constexpr HRESULT IRMC_DATABASE_FULL = MakeHResult(0x8004300E);
constexpr HRESULT IRMC_CONFLICT = MakeHResult(0x8004300F);
// From here the values step by 0x10, but they are plain numbers, not flags: 0x30 is a code of its
// own, not 0x10 combined with 0x20. Test for equality, not for bits.
constexpr HRESULT IRMC_BUSY = MakeHResult(0x80043010);
constexpr HRESULT IRMC_ABORTED = MakeHResult(0x80043020);
constexpr HRESULT IRMC_ALLREADY_CONNECTED = MakeHResult(0x80043030);
constexpr HRESULT IRMC_NOT_CONNECTED = MakeHResult(0x80043040);
constexpr HRESULT IRMC_NOT_OPENED = MakeHResult(0x80043050);

// errno from a failed system call, as a Win32-facility code (EACCES -> E_ACCESSDENIED, ...).
HRESULT HResultFromErrno(int err);

}  // namespace fonexor
