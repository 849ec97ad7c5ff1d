// Public header of the base family: Windows-width types, error codes,
// HRESULT helpers, the last error, kernel-object handles, the descriptor
// holder and the class library's exception base.
#pragma once

#include "platform/base/CException.h"
#include "platform/base/Cancel.h"
#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/base/WinTypes.h"
