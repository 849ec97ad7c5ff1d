// Public header of the collections family: the MFC collections the system
// uses, as thin wrappers over the standard library.
#pragma once

#include "platform/collections/CArray.h"
