#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AtEngine.h"
#include "EventLoop.h"
#include "Persona.h"
#include "SimCard.h"
#include "SimLog.h"

namespace fonexor::phonesim {

// What a feature file gets when the simulator starts it.
struct SimContext {
    EventLoop& loop;
    AtEngine& at;
    SimLog& log;
    const Persona& persona;
    // The SIM, shared by the features that need its PINs (phonebooks, messages).
    SimCard& sim;
    // The state file's document (empty object when none was given); read your own section.
    const nlohmann::json& state;
    // Values of the options declared with PHONESIM_OPTION ("--tcp" -> "6500"); absent when unset.
    const std::map<std::string, std::string>& options;
    // Adds a section to the state dump (control command "state"), e.g. "phonebooks".
    std::function<void(const std::string& section, std::function<nlohmann::json()>)>
        addStateSection;
    // Adds a control-socket command: the handler gets the text after the verb and returns the
    // reply line ("OK ...", "ERR ...").
    std::function<void(const std::string& verb, std::function<std::string(const std::string&)>)>
        addControl;
};

using FeatureInstall = void (*)(SimContext&);

struct FeatureRegistry {
    struct Entry {
        const char* name;
        FeatureInstall install;
    };
    static bool add(const char* name, FeatureInstall install);
    static const std::vector<Entry>& all();
};

struct OptionRegistry {
    struct Entry {
        const char* name;   // "--tcp"
        const char* value;  // "PORT"
        const char* help;
    };
    static bool add(const char* name, const char* value, const char* help);
    static const std::vector<Entry>& all();
};

}  // namespace fonexor::phonesim

// In a feature's .cpp file: PHONESIM_FEATURE(Identity, installIdentity);
#define PHONESIM_FEATURE(Name, install)       \
    static const bool phonesimFeature##Name = \
        ::fonexor::phonesim::FeatureRegistry::add(#Name, install)
// PHONESIM_OPTION(Tcp, "--tcp", "PORT", "serve OBEX on 127.0.0.1:PORT");
#define PHONESIM_OPTION(Name, flag, value, help) \
    static const bool phonesimOption##Name =     \
        ::fonexor::phonesim::OptionRegistry::add(flag, value, help)
