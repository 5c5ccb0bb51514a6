// Feeds phone input to the PDU decoder: as a +CMGL/+CMGR/+CMT reply block and as a bare PDU
// text, the way listings and the offline tool hand it over, and the raw bytes as the octets of a
// PDU (hex-encoded), which reaches the TPDU fields far more often than random text does.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const fonexor::CGsmConverter converter;
    fonexor::ShortMessage block;
    block.FromReply(input, converter);
    fonexor::ShortMessage bare;
    if (fonexor::SUCCEEDED(bare.FromPdu(input, converter))) {
        // Whatever decodes has consistent lengths.
        const auto& p = bare.Pdu();
        if (p.userData.size() > fonexor::kMaxUserDataOctets || p.addressDigits.size() > 20 ||
            p.smscDigits.size() > 20)
            __builtin_trap();
    }
    fonexor::ShortMessage octets;
    octets.FromPdu(fonexor::BytesToHex(input.substr(0, fonexor::kMaxPduText / 2)), converter);
    return 0;
}
