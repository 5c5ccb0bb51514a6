#pragma once
// Symbolic names of result codes, as the trace log prints them in exit lines.

#include "automation/HResult.h"

namespace fonexor {

// The name of a code, or nullptr when the table has none. OBEX response codes appear as their
// plain numbers (196 -> "E_NOTFOUND"), and 0 is "OK".
const char* CodeName(HRESULT code);

}  // namespace fonexor
