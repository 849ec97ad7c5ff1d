// Public header of the COM family: IUnknown, interface identifiers, the
// reference-counting base, apartments, the task allocator, BSTR, VARIANT,
// SAFEARRAY and the RAII holders.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Ole.h"
#include "platform/com/Variant.h"
