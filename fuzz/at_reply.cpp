// Phone replies through the channel's parsers: final-line recognition (whole and resumed after
// an arbitrary split), unsolicited-line removal, error mapping, the status parsers and masking.
// Each must give an answer for any bytes, never read past them, and agree with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "at/AtErrorMap.h"
#include "at/AtFinalResult.h"
#include "at/AtIdentityParsers.h"
#include "at/AtText.h"

using namespace fonexor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: where to split the rest and which expected text to look for.
    const size_t cut = size > 1 ? data[0] % size : 0;
    const char* expected = (data[0] & 0x80) ? "> " : "OK\r";
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    const AtFinal whole = RecogniseFinal(reply, expected);
    if (whole.end > reply.size() || whole.resume > reply.size()) std::abort();
    AtFinal part = RecogniseFinal(std::string_view(reply).substr(0, cut), expected);
    if (part.state == AtFinalState::NotYet) part = RecogniseFinal(reply, expected, part.resume);
    if (part.state != whole.state || part.phoneError != whole.phoneError) std::abort();

    const int32_t code = ParsePhoneErrorCode(reply);
    const HRESULT mapped = MapPhoneError(code);
    if ((code == kNoPhoneError) != (mapped == S_OK)) std::abort();

    std::string stripped = reply;
    size_t resume = StripUnsolicited(stripped, 0, ResponsePrefixOf(reply));
    if (resume > stripped.size() || stripped.size() > reply.size()) std::abort();

    if (auto line = FirstInformationLine(reply)) {
        parseCbcExec(*line);
        parseCsqExec(*line);
        parseCopsRead(*line);
        parseCclkRead(*line);
    }
    parseSrtcTest(reply, true);
    parseSbnrTestVcs(reply);
    parseCpmsReadTotal(reply);
    IsValidClockText(reply);
    if (MaskSecrets(reply).size() != reply.size()) std::abort();
    return 0;
}
