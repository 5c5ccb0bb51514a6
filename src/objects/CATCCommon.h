#pragma once
// Shared by the CATC*.cpp files: the exit of a method, and the masking of secrets in entry lines.

// Writes the exit line of CATC::<method> with this file and line and yields the method's result
// (see CATC::Finish). The _PASS form keeps S_FALSE.
#define ATC_EXIT(method, hr) Finish("<- CATC::" method, (hr), __FILE__, __LINE__)
#define ATC_EXIT_PASS(method, hr) Finish("<- CATC::" method, (hr), __FILE__, __LINE__, true)

namespace fonexor {

// PINs and PUKs never reach a trace in the clear.
inline const char* MaskedSecret(bool given) {
    return given ? "****" : "(none)";
}

}  // namespace fonexor
