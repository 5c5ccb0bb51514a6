/*
 * Answers every version query with the constants for the newest generation.
 */
#include "platform/OsVersion.h"

namespace fonexor {

int GetOSVersion(uint32_t* indicator) {
    if (indicator) *indicator = kOsIndicatorNewest;
    return kOsGenerationNewest;
}

}  // namespace fonexor
