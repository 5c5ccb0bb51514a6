/*
 * Holds the fixed table of phones the simulator can pose as and finds them by id. The table is
 * built on first use and never changes afterwards, so the pointers findPersona() returns stay
 * valid while the program runs; an unknown id gives nullptr.
 */
#include "Persona.h"

namespace fonexor::phonesim {

namespace {

const std::vector<int> kSerialSpeeds = {9600, 19200, 38400, 57600, 115200};

std::vector<Persona> makePersonas() {
    std::vector<Persona> list;
    list.push_back(
        {"gsm", "GPHONE1", "TEVRANO", "350000000000001", "21", false, kSerialSpeeds, ""});
    list.push_back({"qv9t", "QV9T1", "TEVRANO", "350000000000002", "14", false, kSerialSpeeds,
                    "^SGDI: PROSUMER"});
    const char* dect[][2] = {{"velmstead", "VELMSTEAD"}, {"velmy", "VELMY"},
                             {"velmy_c", "VELMY_C"},     {"orvante", "ORVANTE"},
                             {"tessaro", "TESSARO"},     {"brunwald", "BRUNWALD"}};
    // The DECT personas differ only in id and model. Their dect flag keeps the phonebook commands
    // from being registered and makes the SIM password commands answer "not supported".
    for (const auto& d : dect)
        list.push_back(
            {d[0], d[1], "TEVRANO", "350000000000010", "02.10", true, kSerialSpeeds, ""});
    return list;
}

const std::vector<Persona>& personas() {
    static const std::vector<Persona> list = makePersonas();
    return list;
}

}  // namespace

const Persona* findPersona(std::string_view id) {
    for (const auto& p : personas())
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<std::string> personaIds() {
    std::vector<std::string> ids;
    for (const auto& p : personas()) ids.push_back(p.id);
    return ids;
}

}  // namespace fonexor::phonesim
