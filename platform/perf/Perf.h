// Public header of the performance-data family: named shared memory, the
// named mutex of counter writers, loading counter providers, and the
// structures of the performance library's counter interface.
#pragma once

#include "platform/perf/Modules.h"
#include "platform/perf/NamedMutex.h"
#include "platform/perf/PerfData.h"
#include "platform/perf/Perflib.h"
#include "platform/perf/SharedMemory.h"
