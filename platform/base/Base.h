// Public header of the base family: Windows-width types, error codes,
// HRESULT helpers, the last error and kernel-object handles.
#pragma once

#include "platform/base/Cancel.h"
#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"
