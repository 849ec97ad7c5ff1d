#include "SnapIn/CBaseNode.h"

#include "SnapIn/ConsoleRoutines.h"

CBaseNode::CBaseNode() : m_scopeItem{}, m_resultItem{} {}

CBaseNode::~CBaseNode() { CoTaskMemFree(m_pszDisplayName); }

bool CBaseNode::SetDisplayName(LPCWSTR name) {
    LPOLESTR copy = nullptr;
    if (FAILED(CopyStringToCoTaskMem(name, &copy))) return false;
    CoTaskMemFree(m_pszDisplayName);
    m_pszDisplayName = copy;
    return true;
}
