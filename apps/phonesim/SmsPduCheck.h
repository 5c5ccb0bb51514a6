#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fonexor::phonesim {

// What the phone needs to know of a PDU it is asked to store or send: it checks the structure
// the way a real phone does and refuses what it could not transmit or display.
struct PduInfo {
    std::size_t smscOctets = 0;  // the service-centre part, its length octet included
    std::size_t tpduOctets = 0;  // what AT+CMGS/AT+CMGW count
    int messageType = 0;         // TP-MTI: 0 deliver, 1 submit
};

// nullopt when the hex text is not a well-formed SMS-DELIVER or SMS-SUBMIT with its
// service-centre prefix.
std::optional<PduInfo> checkPdu(std::string_view hex);

}  // namespace fonexor::phonesim
