/*
 * Numbers nodes from 1 upward with one process-wide atomic counter, and owns the display name as a
 * CoTaskMem copy.
 */
#include "SnapIn/CBaseNode.h"

#include <atomic>

#include "SnapIn/ConsoleRoutines.h"

namespace {
std::atomic<ULONGLONG> LastNodeSerial{0};
}  // namespace

CBaseNode::CBaseNode() : m_scopeItem{}, m_resultItem{}, m_serial(++LastNodeSerial) {}

CBaseNode::~CBaseNode() { CoTaskMemFree(m_pszDisplayName); }

bool CBaseNode::SetDisplayName(LPCWSTR name) {
    LPOLESTR copy = nullptr;
    // A failed copy leaves the old name in place.
    if (FAILED(CopyStringToCoTaskMem(name, &copy))) return false;
    CoTaskMemFree(m_pszDisplayName);
    m_pszDisplayName = copy;
    return true;
}
