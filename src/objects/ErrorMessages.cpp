/*
 * Finds the text for a result code by scanning small constant tables. The ATC, general and AT-file
 * tables map a code to a string id, which the caller's CMessageLoader turns into text; the system
 * table holds its English texts directly. GeneralMessageText tries its own table, then the
 * borrowed codes, then the system texts, and AtFileMessageText falls back to it outside its own
 * range. The tables are never changed, so the lookups here need no lock.
 */
#include "objects/ErrorMessages.h"

#include <array>
#include <utility>

#include "objects/CMessageLoader.h"

namespace fonexor {
namespace {

// Pairs a result code with the id of its string. Id 0 is kept free in the tables, since FindId
// returns it for a code that is not found.
struct CodeText {
    uint32_t code;
    uint32_t id;
};

// Ids do not follow the order of the codes (0x8004205F has 8549, 0x80042130 has 8540), so an id
// can't be computed from its code. Gaps such as 0x80042013 have no text.
constexpr std::array<CodeText, 50> kAtcTable{{
    {0x80042000, 8500}, {0x80042001, 8501}, {0x80042002, 8502}, {0x80042003, 8503},
    {0x80042004, 8504}, {0x80042005, 8505}, {0x8004200A, 8506}, {0x8004200B, 8507},
    {0x8004200C, 8508}, {0x8004200D, 8509}, {0x8004200E, 8510}, {0x8004200F, 8511},
    {0x80042010, 8512}, {0x80042011, 8513}, {0x80042012, 8514}, {0x80042014, 8515},
    {0x80042015, 8516}, {0x80042016, 8517}, {0x80042017, 8518}, {0x80042018, 8519},
    {0x80042019, 8520}, {0x8004201A, 8521}, {0x8004201B, 8522}, {0x8004201E, 8523},
    {0x8004201F, 8524}, {0x8004205F, 8549}, {0x80042130, 8540}, {0x80042131, 8541},
    {0x8004214A, 8542}, {0x800421F4, 8548}, {0x80042200, 8525}, {0x80042201, 8526},
    {0x80042202, 8527}, {0x80042203, 8528}, {0x80042226, 8529}, {0x80042227, 8530},
    {0x80042228, 8531}, {0x80042229, 8532}, {0x8004222A, 8533}, {0x8004222B, 8534},
    {0x8004222C, 8535}, {0x8004222D, 8536}, {0x8004222E, 8537}, {0x8004222F, 8538},
    {0x80042230, 8539}, {0x80042301, 8547}, {0x80042302, 8546}, {0x80044002, 8543},
    {0x80044003, 8544}, {0x80044004, 8545},
}};

// Its codes all lie above 0x8004500F, so neither the ATC range nor the AT-file range hides them
// from the general lookup.
constexpr std::array<CodeText, 11> kGeneralTable{{
    {0x80048001, 8373},
    {0x8004A001, 8374},
    {0x8004A002, 8376},
    {0x8004A004, 8375},
    {0x8004A010, 8383},
    {0x8004A011, 8384},
    {0x8004A012, 8400},
    {0x8004A013, 8401},
    {0x8004A014, 8402},
    {0x8004B001, 8377},
    {0x8004B004, 8378},
}};

// Server codes that are described by the system text of another code.
constexpr std::array<std::pair<uint32_t, uint32_t>, 5> kBorrowed{{
    {0x80040300, 0x800704D3},  // KLV_E_ABORT: request aborted
    {0x8004C0B2, 0x80070456},  // KLV_E_DISKCHANGED: media changed
    {0x8004C0C4, 0x80070002},  // KLV_E_FILENOTFOUND
    {0x8004C0C5, 0x80070005},  // KLV_E_SYSTEMFILE: access denied
    {0x8004C0C9, 0x80070050},  // KLV_E_FILEEXISTSALREADY
}};

// The first five entries repeat codes of kAtcTable with the same ids; a change to one of those ids
// belongs in both tables.
constexpr std::array<CodeText, 20> kAtFileTable{{
    {0x80042004, 8504}, {0x80042014, 8515}, {0x80042017, 8518}, {0x8004201E, 8523},
    {0x8004201F, 8524}, {0x80045001, 8550}, {0x80045002, 8551}, {0x80045003, 8552},
    {0x80045004, 8553}, {0x80045005, 8554}, {0x80045006, 8555}, {0x80045007, 8556},
    {0x80045008, 8557}, {0x80045009, 8558}, {0x8004500A, 8559}, {0x8004500B, 8560},
    {0x8004500C, 8561}, {0x8004500D, 8562}, {0x8004500E, 8563}, {0x8004500F, 8564},
}};

// The views point at string literals, so what SystemMessageText returns stays valid for the whole
// run.
struct SystemText {
    uint32_t code;
    std::string_view text;
};

// Our own wording for the system codes that reach clients.
constexpr std::array<SystemText, 23> kSystemTexts{{
    {0x80004001, "The operation is not implemented."},
    {0x80004002, "The object does not support the requested interface."},
    {0x80004003, "A required pointer argument is missing."},
    {0x80004004, "The operation was aborted."},
    {0x80004005, "An unspecified error occurred."},
    {0x8000FFFF, "An unexpected failure occurred."},
    {0x80030070, "There is not enough space on the medium."},
    {0x80070002, "The file was not found."},
    {0x80070003, "The path was not found."},
    {0x80070005, "Access is denied."},
    {0x80070006, "The handle is invalid."},
    {0x8007000E, "Not enough memory is available to complete the operation."},
    {0x80070020, "The file is in use by another process."},
    {0x80070032, "The request is not supported."},
    {0x80070050, "The file already exists."},
    {0x80070057, "An argument is not valid."},
    {0x80070070, "There is not enough space on the disk."},
    {0x80070091, "The folder is not empty."},
    {0x800700B7, "The file or folder already exists."},
    {0x800703E3, "The operation was aborted."},
    {0x800704C7, "The operation was cancelled by the user."},
    {0x800704D3, "The request was aborted."},
    {0x80070456, "The medium in the drive may have changed."},
}};

// Scans linearly, so entries may stand in any order; if a code were listed twice, the first entry
// would win.
template <size_t N>
uint32_t FindId(const std::array<CodeText, N>& table, HRESULT hr) {
    for (const auto& e : table) {
        if (e.code == static_cast<uint32_t>(hr)) return e.id;
    }
    return 0;
}

}  // namespace

uint32_t AtcMessageId(HRESULT hr) {
    return FindId(kAtcTable, hr);
}

std::string AtcMessageText(HRESULT hr, const CMessageLoader& loader) {
    uint32_t id = AtcMessageId(hr);
    // Id 0 is never passed to the loader; a code without an entry gives an empty string.
    return id == 0 ? std::string() : loader.LoadString(id);
}

std::string_view SystemMessageText(HRESULT hr) {
    for (const auto& e : kSystemTexts) {
        if (e.code == static_cast<uint32_t>(hr)) return e.text;
    }
    return {};
}

MessageText GeneralMessageText(HRESULT hr, const CMessageLoader& loader) {
    // A text of the server's own comes first, and the code itself then stays the facility code.
    if (uint32_t id = FindId(kGeneralTable, hr); id != 0) return {loader.LoadString(id), hr};
    for (const auto& [code, system] : kBorrowed) {
        if (code == static_cast<uint32_t>(hr)) {
            // For example, 0x8004C0C4 becomes 0x80070002 and gets "The file was not found." The
            // substitute is returned as well, so that the error record follows the facility of the
            // borrowed code. Each target in kBorrowed needs an entry in kSystemTexts, or the text
            // comes out empty.
            HRESULT substitute = MakeHResult(system);
            return {std::string(SystemMessageText(substitute)), substitute};
        }
    }
    return {std::string(SystemMessageText(hr)), hr};
}

MessageText AtFileMessageText(HRESULT hr, const CMessageLoader& loader) {
    uint32_t code = static_cast<uint32_t>(hr);
    // Inside this range there is no fallback: 0x80042005 has a text in kAtcTable but gives an
    // empty one here. 0x80048001 lies above the range and reaches the general table, where its id
    // is 8373.
    if (code >= 0x80042000u && code <= 0x8004500Fu) {
        uint32_t id = FindId(kAtFileTable, hr);
        return {id == 0 ? std::string() : loader.LoadString(id), hr};
    }
    return GeneralMessageText(hr, loader);
}

}  // namespace fonexor
