// Property sheets and wizards as the console runs them over the window
// model: the frame, the page windows, the buttons, and the delivery of the
// pages' change packets once every page has applied, as they come, or once
// the sheet has closed.
#include <algorithm>

#include "platform/window/Dialog.h"
#include "tests/peers/console-host/HostObjects.h"

namespace kbo::test::console {

namespace {

// Returns the record whose frame is this window, skipping closed records, so a window that has
// been through Close no longer maps to any record and the procedure below answers FALSE for it.
SheetRecord* RecordOf(HWND window) {
    for (SheetRecord& r : Host::Instance().sheets)
        if (r.window == window && !r.closed) return &r;
    return nullptr;
}

// Frame procedure given to CreateFrameWindow. Of the pressed buttons only Cancel and OK do
// anything, through SheetCancel and SheetOk. Change marks and wizard button flags are recorded on
// the record. Every message to a known sheet is answered TRUE.
INT_PTR SheetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SheetRecord* r = RecordOf(window);
    if (!r) return FALSE;
    if (message == PSM_PRESSBUTTON) {
        Host& host = Host::Instance();
        // The record's index is its offset in host.sheets, because RecordOf hands back a pointer
        // into that vector's storage; e.g. the third record gives 2.
        const auto sheet = static_cast<std::size_t>(r - host.sheets.data());
        if (static_cast<int>(wParam) == PSBTN_CANCEL) host.SheetCancel(sheet);
        if (static_cast<int>(wParam) == PSBTN_OK) host.SheetOk(sheet);
        return TRUE;
    }
    if (message == PSM_CHANGED) r->modified = true;
    if (message == PSM_UNCHANGED) r->modified = false;
    if (message == PSM_SETWIZBUTTONS) r->wizardButtons = static_cast<DWORD>(lParam);  // wParam is 0
    return TRUE;
}

// Sends a property sheet notification to a page as WM_NOTIFY, with the frame as sender and the
// rest of the packet zeroed, and returns the page's own answer.
LRESULT Tell(HWND page, HWND sheet, UINT code) {
    PSHNOTIFY n{};
    n.hdr.hwndFrom = sheet;
    n.hdr.code = code;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Creates a page window only once. A failed creation leaves the slot null, so a later call tries
// again.
HRESULT MakePage(SheetRecord& r, std::size_t i) {
    if (r.pageWindows[i]) return S_OK;
    r.pageWindows[i] = plat::window::CreatePageWindow(r.pages[i], r.window);
    return r.pageWindows[i] ? S_OK : E_FAIL;
}

// Destroys every page handle, made or not, and the page windows before the frame. closed is set
// before the frame goes, so RecordOf stops finding the record while the frame is being destroyed.
void Close(SheetRecord& r) {
    for (std::size_t i = 0; i < r.pages.size(); ++i) {
        if (r.pageWindows[i]) {
            plat::window::ForgetPageCallback(r.pages[i]);
            DestroyWindow(r.pageWindows[i]);
        }
        DestroyPropertySheetPage(r.pages[i]);
    }
    r.pages.clear();
    r.pageWindows.clear();
    HWND frame = r.window;
    r.closed = true;
    DestroyWindow(frame);
}

// The sheet's packets held for one step (unless the host delivers them at
// once), delivered by Deliver or at the end of the step.
class HeldPackets {
public:
    // Holds the target only when the sheet has a notify handle and the host is not set to deliver
    // at once; otherwise target_ stays null and Deliver does nothing.
    explicit HeldPackets(const SheetRecord& r) {
        if (!r.notifyHandle || Host::Instance().packetDelivery == Host::PacketDelivery::AtOnce) return;
        target_ = static_cast<NotifyTargetImpl*>(reinterpret_cast<plat::mmc::NotifyTarget*>(r.notifyHandle));
        target_->Hold();
    }
    // Releasing in the destructor delivers the held packets on every way out, including the early
    // returns after a refusal.
    ~HeldPackets() { Deliver(); }
    HeldPackets(const HeldPackets&) = delete;
    HeldPackets& operator=(const HeldPackets&) = delete;
    // Before the sheet closes: unless the host delivers after it has.
    void BeforeClosing() {
        // In AfterClose mode nothing happens here; the destructor releases the target once Close
        // has run.
        if (Host::Instance().packetDelivery != Host::PacketDelivery::AfterClose) Deliver();
    }
    void Deliver() {
        if (target_) target_->Release();
        // Nulling target_ makes a second call, such as the destructor after BeforeClosing, do
        // nothing.
        target_ = nullptr;
    }

private:
    NotifyTargetImpl* target_ = nullptr;
};

// The made pages in the order the host applies them.
std::vector<std::size_t> ApplyOrder(const SheetRecord& r) {
    // Host order first, without duplicates or indices past the last page, then the rest in
    // ascending order. With applyOrder {2, 0, 2, 7} and three pages the result is {2, 0, 1}. Pages
    // never made are listed too; ApplyAll skips them.
    std::vector<std::size_t> order;
    for (std::size_t i : Host::Instance().applyOrder)
        if (i < r.pageWindows.size() && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    for (std::size_t i = 0; i < r.pageWindows.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    return order;
}

// Applies every made page; a refusal stops there.
HRESULT ApplyAll(SheetRecord& r) {
    // Handles pending page messages first. If the current page refuses to be left, no page is
    // applied.
    plat::window::PumpMessages();
    if (Tell(r.pageWindows[r.current], r.window, PSN_KILLACTIVE)) return S_FALSE;
    HRESULT hr = S_OK;
    for (std::size_t i : ApplyOrder(r)) {
        if (!r.pageWindows[i]) continue;
        // Any answer other than PSNRET_NOERROR stops the loop; the refusing page becomes current,
        // and pages after it in the order are not asked.
        if (Tell(r.pageWindows[i], r.window, PSN_APPLY) != PSNRET_NOERROR) {
            r.current = i;
            hr = S_FALSE;
            break;
        }
    }
    plat::window::PumpMessages();
    // The change mark is cleared only when every made page has applied.
    if (hr == S_OK) r.modified = false;
    return hr;
}

}  // namespace

// Stores the record and shows it at once. The returned index is the handle the other Sheet methods
// take.
std::size_t Host::OpenSheet(const std::u16string& title, bool propertySheet, const std::vector<HPROPSHEETPAGE>& pages,
                            LONG_PTR notifyHandle) {
    SheetRecord record;
    record.title = title;
    record.propertySheet = propertySheet;
    record.pages = pages;
    record.notifyHandle = notifyHandle;
    sheets.push_back(std::move(record));
    ShowSheet(sheets.size() - 1);
    return sheets.size() - 1;
}

void Host::ShowSheet(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    r.shown = true;
    r.window = CreateFrameWindow(u"PropertySheet", r.title.c_str(), SheetProcedure);
    r.pageWindows.assign(r.pages.size(), nullptr);
    for (std::size_t i = 0; i < r.pages.size(); ++i) {
        const PROPSHEETPAGEW* description = PropertySheetPageOf(r.pages[i]);
        // Page 0 and pages flagged PSP_PREMATURE are created up front; the rest are created the
        // first time they are shown.
        if (i == 0 || (description && (description->dwFlags & PSP_PREMATURE))) MakePage(r, i);
    }
    if (!r.pages.empty()) SheetShowPage(sheet, 0);
}

HRESULT Host::SheetShowPage(std::size_t sheet, std::size_t page) {
    SheetRecord& r = sheets.at(sheet);
    if (page >= r.pages.size()) return E_INVALIDARG;
    // A property sheet asks the page being left first; a refusal keeps it.
    if (r.propertySheet && page != r.current && r.pageWindows[r.current] &&
        Tell(r.pageWindows[r.current], r.window, PSN_KILLACTIVE))
        return S_FALSE;
    // Only a wizard moves without asking the page being left.
    const HRESULT hr = MakePage(r, page);
    if (FAILED(hr)) return hr;
    r.current = page;
    // The answer to PSN_SETACTIVE is ignored, and the page is shown in any case.
    Tell(r.pageWindows[page], r.window, PSN_SETACTIVE);
    plat::window::PumpMessages();
    return S_OK;
}

HRESULT Host::SheetApply(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    // Holding until return makes the packets of all pages arrive together after the last apply,
    // unless the host delivers at once.
    HeldPackets held(r);
    return ApplyAll(r);
}

HRESULT Host::SheetOk(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    HeldPackets held(r);
    // After a refusal the sheet stays open, and the held packets are still released when held goes
    // out of scope.
    const HRESULT hr = ApplyAll(r);
    if (hr != S_OK) return hr;
    held.BeforeClosing();
    Close(r);
    return hr;
}

HRESULT Host::SheetCancel(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    // Every made page gets PSN_RESET, and the sheet closes whatever the pages answer. No packets
    // are held here.
    for (std::size_t i = 0; i < r.pageWindows.size(); ++i)
        if (r.pageWindows[i]) Tell(r.pageWindows[i], r.window, PSN_RESET);
    Close(r);
    return S_OK;
}

LRESULT Host::SheetHelp(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    return Tell(r.pageWindows[r.current], r.window, PSN_HELP);
}

HRESULT Host::SheetNext(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    // Only -1 keeps the page; any other answer moves to the next index. The last page returns
    // S_FALSE.
    const LRESULT to = Tell(r.pageWindows[r.current], r.window, PSN_WIZNEXT);
    if (to == -1 || r.current + 1 >= r.pages.size()) return S_FALSE;
    return SheetShowPage(sheet, r.current + 1);
}

HRESULT Host::SheetBack(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    // Same as SheetNext, towards index 0, which returns S_FALSE.
    const LRESULT to = Tell(r.pageWindows[r.current], r.window, PSN_WIZBACK);
    if (to == -1 || r.current == 0) return S_FALSE;
    return SheetShowPage(sheet, r.current - 1);
}

HRESULT Host::SheetFinish(std::size_t sheet) {
    SheetRecord& r = sheets.at(sheet);
    HeldPackets held(r);
    // A nonzero answer keeps the wizard open. No PSN_APPLY is sent on finish.
    if (Tell(r.pageWindows[r.current], r.window, PSN_WIZFINISH)) return S_FALSE;
    held.BeforeClosing();
    Close(r);
    return S_OK;
}

}  // namespace kbo::test::console
