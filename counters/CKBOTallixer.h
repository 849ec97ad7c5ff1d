// CKBOTallixer: the performance application "KboRelay". Tallix uses it to
// define the counter schema (three objects, 44 counters) that registration
// stores as the map; the service's copy only names the application and
// loads the schema from that map (CPerfMon).
#pragma once

#include "counters/CPerfMon.h"

class CKBOTallixer : public CPerfMon {
public:
    LPCWSTR ServiceName() override { return u"KboRelay"; }
    // Clears the schema and defines the three objects with their counters
    // in schema order; E_FAIL when a definition fails.
    HRESULT DefineCounters(WORD language, HINSTANCE module, UINT* sampleId) override;
};
