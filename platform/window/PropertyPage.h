// The class library's property page: the page's description (m_psp) from
// which the console's sheet makes the page. A page handed to a sheet
// belongs to the sheet.
#pragma once

#include "platform/window/Window.h"

class CPropertyPage {
public:
    CPropertyPage();
    virtual ~CPropertyPage() = default;
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    PROPSHEETPAGEW m_psp;
};
