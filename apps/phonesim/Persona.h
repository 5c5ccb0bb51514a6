#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fonexor::phonesim {

// The kinds of phone the simulator can be. The model name is what AT+CGMM answers; it decides
// the family on the PC side, so the DECT personas answer exactly the family names.
struct Persona {
    std::string id;
    std::string model;
    std::string manufacturer;
    std::string imei;
    std::string firmware;
    bool dect = false;
    std::vector<int> speeds;
    // Info line answered to AT^SGDI=VAVODI; empty: the phone answers ERROR.
    std::string sgdi;
};

const Persona* findPersona(std::string_view id);
std::vector<std::string> personaIds();

}  // namespace fonexor::phonesim
