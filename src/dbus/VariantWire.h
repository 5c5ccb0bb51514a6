#pragma once
// VARIANT and BSTR on the wire. A VARIANT travels as (qv): its type tag and its value. Arrays
// carry (a(iu)v): the bounds (lower bound, element count) in dimension order, then the elements
// as one flat typed array in storage order (first index fastest): ay, an, ai, ad, as or a(qv).
// VT_EMPTY and VT_NULL carry the byte 0.

#include <systemd/sd-bus.h>

#include "automation/Bstr.h"
#include "automation/SafeArray.h"
#include "automation/Variant.h"

namespace fonexor::dbus {

// The D-Bus type of a value or array element of type `vt` ("y" for VT_EMPTY, VT_NULL and
// VT_UI1, "n", "i", "d", "s", "(qv)" for VT_VARIANT); null for types that do not travel.
const char* WireSignature(VARTYPE vt);

// Both return a negative errno for a malformed message (or, when reading, -EOPNOTSUPP for a
// type tag this server does not carry).
int AppendVariant(sd_bus_message* m, const Variant& value);
int ReadVariant(sd_bus_message* m, Variant& value);

// BSTR as "s": a null string travels as "". Text the bus cannot carry (NUL characters) is
// refused by the writer with -EINVAL.
int AppendBstr(sd_bus_message* m, const Bstr& value);
int ReadBstr(sd_bus_message* m, Bstr& value);

}  // namespace fonexor::dbus
