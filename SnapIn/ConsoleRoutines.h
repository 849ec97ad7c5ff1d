// Free functions the snap-in's parts share: the e-mail address syntax test,
// the error box, copying a string into task memory, handing property pages
// to a sheet, the directory object picker, a user's name or address from
// the directory, and a directory time stamp in local time. None keeps
// state; each reports failure through its result.
#pragma once

#include <functional>

#include "common/ADConfig.h"
#include "platform/adsi/Adsi.h"
#include "platform/adsi/ObjectPicker.h"
#include "platform/mmc/Mmc.h"
#include "platform/strings/Strings.h"
#include "platform/time/Time.h"
#include "platform/window/PropertyPage.h"

class CMMCPropertyPage;

// One "@" that is neither first nor last, no second "@", no space.
bool IsValidEmailAddress(LPCWSTR text);
// "Error 0x%08x\n" and the text, or the system's message for the code,
// in an error box of the console with the product name as caption.
void ShowErrorMessage(IConsole2* console, HRESULT hr, LPCWSTR text);
// The notice, after a saved change, that the service must be restarted to
// take it up (the product name as caption).
void ShowRestartNotice(IConsole2* console);
// The text of that error box.
CString ErrorMessageText(HRESULT hr, LPCWSTR text);
HRESULT CopyStringToCoTaskMem(LPCWSTR text, LPOLESTR* copy);
// Hands the pages of one sheet to it in order; after the first failure the
// pages not handed over (that one included) are deleted. The pages share
// one CSheetApply, whose packets wait for the sheet's last page to apply;
// whenClosed runs once the sheet has closed and its packets are handled.
// E_INVALIDARG for no pages; E_FAIL when a page's handle cannot be made.
HRESULT AddPropertyPages(IPropertySheetCallback* callback, CMMCPropertyPage* const* pages, int count,
                         std::function<void()> whenClosed = {});
// S_OK with the first chosen object's ADs path; anything else (S_FALSE
// when cancelled, an empty selection) leaves path unchanged.
HRESULT PickDirectoryObject(HWND owner, CString& path, bool usersOnly);
// The user's full name, or else its e-mail address; empty when the path
// does not bind or the value cannot be read.
CString GetUserDisplayProperty(LPCWSTR adsPath, bool fullName);
// The e-mail address ("mail") of any recipient object, a user, a group or
// a contact; empty when the path does not bind or the object has none.
CString GetRecipientAddress(LPCWSTR adsPath);
// Calls visit for each child of the container whose class is exactly cls
// (every child with a null cls), in the directory's order; a child that
// cannot be read is skipped. The failure of building the enumerator is
// returned.
HRESULT ForEachChildOfClass(IADsContainer* container, LPCWSTR cls, const std::function<void(IADs*)>& visit);
// Adds one context-menu item with string-table texts, no flags.
HRESULT AddMenuItem(IContextMenuCallback* callback, LONG command, UINT nameId, UINT hintId, LONG insertionPoint);
// Opens a sheet of the console's node manager whose pages the snap-in
// object gives: create, add the primary pages, show on the main window;
// a failure after creation discards the sheet. The first failure is
// returned.
HRESULT OpenPropertySheet(IConsole2* console, LPCWSTR title, bool propertySheet, MMC_COOKIE cookie,
                          IDataObject* dataObject, DWORD options, IUnknown* snapin, bool scopePane);
// Writes "Enabled" and saves it alone; when the directory refuses, the
// object keeps its old value and the error is shown in the console's box.
HRESULT SaveEnabled(ADConfig& object, bool enabled, IConsole2* console);
// A UTC date as local date and time text.
CString FormatLocalDateTime(DATE date);
// The text's leading decimal number, blanks before it skipped (0 when it
// does not start with one), held to 0..max; negative tells whether it
// carried a minus sign (the result is then 0).
LONG LeadingNumber(const CString& text, LONG max, bool* negative = nullptr);
