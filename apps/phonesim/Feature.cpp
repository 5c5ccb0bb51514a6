/*
 * Keeps the two process-wide lists behind the registration macros, filled during static
 * initialisation and handed out by reference.
 */
#include "Feature.h"

namespace fonexor::phonesim {

namespace {
// A function-local static is built on first use, so add() works whatever order the source files'
// static initialisers run in.
std::vector<FeatureRegistry::Entry>& features() {
    static std::vector<FeatureRegistry::Entry> list;
    return list;
}
std::vector<OptionRegistry::Entry>& options() {
    static std::vector<OptionRegistry::Entry> list;
    return list;
}
}  // namespace

bool FeatureRegistry::add(const char* name, FeatureInstall install) {
    features().push_back({name, install});
    return true;
}
const std::vector<FeatureRegistry::Entry>& FeatureRegistry::all() {
    return features();
}

bool OptionRegistry::add(const char* name, const char* value, const char* help) {
    options().push_back({name, value, help});
    return true;
}
const std::vector<OptionRegistry::Entry>& OptionRegistry::all() {
    return options();
}

}  // namespace fonexor::phonesim
