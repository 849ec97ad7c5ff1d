// VARIANT values made from fuzz input, for the targets that take values as
// the directory and the console hand them over.
#pragma once

#include "fuzz/FuzzInput.h"
#include "platform/com/Com.h"

namespace kbofuzz {

// The scalar types a value can take here, in selector order.
inline constexpr VARTYPE kVariantTypes[] = {VT_EMPTY, VT_NULL, VT_I1,   VT_UI1,  VT_I2,   VT_UI2,
                                            VT_I4,    VT_UI4,  VT_I8,   VT_UI8,  VT_INT,  VT_UINT,
                                            VT_R4,    VT_R8,   VT_DATE, VT_BOOL, VT_BSTR, VT_ERROR};

inline VARTYPE TakeVariantType(FuzzInput& in) { return kVariantTypes[in.Take<uint8_t>() % std::size(kVariantTypes)]; }

// One value: a type selector, then 8 bytes of number, or a text whose
// bytes become characters one to one (numbers and dates in text form), or
// a byte array.
void TakeVariant(FuzzInput& in, VARIANT& out);

}  // namespace kbofuzz
