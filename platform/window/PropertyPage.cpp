#include "platform/window/PropertyPage.h"

CPropertyPage::CPropertyPage() : m_psp{} {
    m_psp.dwSize = sizeof(PROPSHEETPAGEW);
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}
