#pragma once
// Shared by the CATC*.cpp files: the exit of a method, the masking of secrets in entry lines and
// the refusal of texts that would break out of an AT command argument.

#include "automation/Bstr.h"

// Writes the exit line of CATC::<method> with this file and line and yields the method's result
// (see CATC::Finish). The _PASS form keeps S_FALSE.
#define ATC_EXIT(method, hr) Finish("<- CATC::" method, (hr), __FILE__, __LINE__)
#define ATC_EXIT_PASS(method, hr) Finish("<- CATC::" method, (hr), __FILE__, __LINE__, true)

namespace fonexor {

// PINs and PUKs never reach a trace in the clear.
inline const char* MaskedSecret(bool given) {
    return given ? "****" : "(none)";
}

// Texts that end up inside a quoted AT command argument: a quote, a line end, Ctrl-Z or ESC
// would end the argument or the command and let the caller's text become a command of its own.
inline bool BreaksAtArgument(const Bstr& text) {
    for (char16_t c : text.View()) {
        if (c == u'"' || c == u'\r' || c == u'\n' || c == 0x1A || c == 0x1B || c == 0) return true;
    }
    return false;
}

}  // namespace fonexor
