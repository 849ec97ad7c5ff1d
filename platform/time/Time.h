// Public header of the time family: the millisecond tick, system and local
// time (SYSTEMTIME, FILETIME, the local zone), CTime with CTimeSpan, and
// COleDateTime. Test seams for the tick and the clock are in TimeSeams.h.
#pragma once

#include "platform/time/COleDateTime.h"
#include "platform/time/CTime.h"
#include "platform/time/CTimeSpan.h"
#include "platform/time/SystemTime.h"
