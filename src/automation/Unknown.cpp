/*
 * Holds the one static id that QueryInterface implementations compare against when asked for
 * IUnknown.
 */
#include "automation/Unknown.h"

namespace fonexor {

const Guid& IUnknown::IID() {
    static constexpr Guid iid = Guid::FromString("{00000000-0000-0000-C000-000000000046}");
    return iid;
}

}  // namespace fonexor
