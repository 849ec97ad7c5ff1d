// Activation contexts: the common-controls version a manifest asks for,
// contexts made from this program's own manifest resources, the thread's
// nested activations with their cookies, and the version that the window
// model records for each window it makes, also for a property-sheet page
// whose window a sheet makes later, outside its context.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/resources/Resources.h"
#include "platform/sxs/Sxs.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

// A manifest like the snap-in's; one that depends on an older version of
// the common controls; one cut short.
KBO_RESOURCE(kboTestManifestSix, 24, 2, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity version="1.0.0.0" processorArchitecture="X86" name="Test.Program" type="win32"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="X86" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)");
// Type 24 is the manifest resource type. This one depends on common controls 5.82, which reads as
// version 5 below.
KBO_RESOURCE(kboTestManifestFive, 24, 3,
             "<assembly><dependency><dependentAssembly><assemblyIdentity name=\"Microsoft.Windows.Common-Controls\" "
             "version=\"5.82.0.0\"/></dependentAssembly></dependency></assembly>");
// Cut inside a tag, so context creation from it fails as malformed.
KBO_RESOURCE(kboTestManifestCut, 24, 4, "<assembly><dependency><dependentAssembly><assemblyIdentity");

namespace {

// The text of manifest 2, the base that the parser cases below are edited from.
const std::string kSix = kboTestManifestSix;

// Fills only cbSize, dwFlags and the resource id and leaves the module null, which with
// HMODULE_VALID finds this program's resources. size lets a case pass a wrong cbSize.
HANDLE Make(DWORD flags, UINT id, ULONG size = sizeof(ACTCTXW)) {
    ACTCTXW description{};
    description.cbSize = size;
    description.dwFlags = flags;
    description.lpResourceName = MAKEINTRESOURCEW(id);
    return CreateActCtxW(&description);
}

// Both flags are needed. Without RESOURCE_NAME_VALID the id is ignored and resource 1 is looked
// for, and without HMODULE_VALID the call is refused.
constexpr DWORD kFromModule = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;

// The version the context gives a window made inside it.
int VersionInside(HANDLE context) {
    // The scope activates the context for this thread and ends that activation when it closes. If
    // activation fails, the default version 5 is read.
    const plat::sxs::ActivationScope inside(context);
    return plat::sxs::ActiveCommonControlsVersion();
}

TEST(Manifest, OnlyADependencyOnCommonControlsSixInAWellFormedManifestAsksForVersionSix) {
    // Replaces the first match only; every call here passes a string present in the text.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        int version;
    };
    // Each case expects 6 or 5: 5 whenever the text does not ask for version 6, and for every text
    // that is not well formed.
    const Case cases[] = {
        {"the dependency", kSix, 6},
        {"prefixed names, single quotes, the name in other letter case",
         "<asmv1:assembly xmlns:asmv1='urn:schemas-microsoft-com:asm.v1'><asmv1:dependency>"
         "<asmv1:dependentAssembly><asmv1:assemblyIdentity name='microsoft.windows.common-controls' "
         "version='6.0.0.0'/></asmv1:dependentAssembly></asmv1:dependency></asmv1:assembly>",
         6},
        {"another version", replaced(kSix, "6.0.0.0", "5.82.0.0"), 5},
        {"another assembly", replaced(kSix, "Common-Controls", "GdiPlus"), 5},
        {"the assembly's own identity",
         "<assembly><assemblyIdentity name=\"Microsoft.Windows.Common-Controls\" "
         "version=\"6.0.0.0\"/></assembly>",
         5},
        {"not inside a dependent assembly", replaced(kSix, "dependentAssembly>", "other>"), 5},
        {"commented out", replaced(replaced(kSix, "<dependency>", "<!--"), "</dependency>", "-->"), 5},
        {"no dependency", "<assembly/>", 5},
        // Not well formed: never version 6, whatever else the text says.
        {"empty", "", 5},
        {"cut inside a tag", kSix.substr(0, kSix.find("language")), 5},
        {"cut after the dependency", kSix.substr(0, kSix.find("</dependency>")), 5},
        {"a value without quotes", replaced(kSix, "version=\"6.0.0.0\"", "version=6.0.0.0"), 5},
        {"a value left open", replaced(kSix, "\"*\"", "\"*"), 5},
        {"attributes run together", replaced(kSix, "\" processorArchitecture=\"X86\" publicKey", "\"publicKey"), 5},
        {"an end tag that does not match", replaced(kSix, "</dependency>", "</dependenc>"), 5},
        {"a second root", kSix + "<assembly/>", 5},
        {"a comment left open", kSix + "<!-- ", 5},
        {"a document type", "<!DOCTYPE assembly>" + kSix, 5},
        {"elements nested too deep",
         [&] {
             // Forty nested elements inside the root, deep enough that the parser refuses the
             // whole document.
             std::string open, close;
             for (int i = 0; i < 40; ++i) open += "<a>", close += "</a>";
             return replaced(kSix, "</assembly>", open + close + "</assembly>");
         }(),
         5},
    };
    // The case name is streamed so a failure names it.
    for (const Case& c : cases) EXPECT_EQ(plat::sxs::ManifestCommonControlsVersion(c.text), c.version) << c.what;
}

TEST(ActivationContext, AModulesManifestResourceMakesTheContextAndAMissingOrMalformedOneNone) {
    struct Case {
        const char* what;
        DWORD flags;
        UINT id;
        ULONG size;
        int version;  // 0: no context, with error
        DWORD error;
    };
    const Case cases[] = {
        {"common controls 6", kFromModule, 2, sizeof(ACTCTXW), 6, 0},
        {"common controls 5.82", kFromModule, 3, sizeof(ACTCTXW), 5, 0},
        {"malformed", kFromModule, 4, sizeof(ACTCTXW), 0, ERROR_SXS_CANT_GEN_ACTCTX},
        {"no such resource", kFromModule, 9, sizeof(ACTCTXW), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"resource 1 without a name", ACTCTX_FLAG_HMODULE_VALID, 2, sizeof(ACTCTXW), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"no module", ACTCTX_FLAG_RESOURCE_NAME_VALID, 2, sizeof(ACTCTXW), 0, ERROR_INVALID_PARAMETER},
        {"a wrong size", kFromModule, 2, sizeof(ACTCTXW) - 8, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        // The last error was cleared just before, so a failing case proves its own error code.
        HANDLE context = Make(c.flags, c.id, c.size);
        // A version of 0 marks a case where creation must give INVALID_HANDLE_VALUE and the listed
        // error.
        if (!c.version) {
            EXPECT_EQ(context, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(context, INVALID_HANDLE_VALUE);
        EXPECT_EQ(VersionInside(context), c.version);
        // Only contexts that were made are released; failed cases skip this through continue.
        ReleaseActCtx(context);
    }
    // A null description is refused as well.
    EXPECT_EQ(CreateActCtxW(nullptr), INVALID_HANDLE_VALUE);
    // Nothing is activated for a context that could not be made.
    EXPECT_EQ(VersionInside(INVALID_HANDLE_VALUE), 5);
}

TEST(ActivationContext, ActivationsNestPerThreadAndDeactivateOnlyInReverseOrder) {
    HANDLE six = Make(kFromModule, 2), five = Make(kFromModule, 3);
    ASSERT_NE(six, INVALID_HANDLE_VALUE);
    ASSERT_NE(five, INVALID_HANDLE_VALUE);
    // nullptr activates "no context", which hides those beneath it, so version 5 shows while it is
    // on top.
    HANDLE contexts[] = {six, five, nullptr};
    enum Op { Activate, Deactivate };
    struct Step {
        Op op;
        int which;  // Activate: index into contexts; Deactivate: the step whose cookie (-1: never given)
        BOOL ok;
        DWORD error;
        int version;  // active afterwards
    };
    // After steps 0 and 1 the stack holds six under five. Step 2 offers step 0's cookie while five
    // is on top, so it is refused. Steps 3 and 4 push none and six, steps 6, 7 and 8 pop them in
    // reverse order, and steps 9 and 11 reuse spent cookies.
    const Step steps[] = {
        /* 0 */ {Activate, 0, TRUE, 0, 6},
        /* 1 */ {Activate, 1, TRUE, 0, 5},
        /* 2 */ {Deactivate, 0, FALSE, ERROR_SXS_EARLY_DEACTIVATION, 5},  // not the top one: nothing changes
        /* 3 */ {Activate, 2, TRUE, 0, 5},                                // none, over the others
        /* 4 */ {Activate, 0, TRUE, 0, 6},
        /* 5 */ {Deactivate, -1, FALSE, ERROR_SXS_INVALID_DEACTIVATION, 6},
        /* 6 */ {Deactivate, 4, TRUE, 0, 5},
        /* 7 */ {Deactivate, 3, TRUE, 0, 5},
        /* 8 */ {Deactivate, 1, TRUE, 0, 6},
        /* 9 */ {Deactivate, 1, FALSE, ERROR_SXS_INVALID_DEACTIVATION, 6},  // already gone
        /* 10 */ {Deactivate, 0, TRUE, 0, 5},
        /* 11 */ {Deactivate, 0, FALSE, ERROR_SXS_INVALID_DEACTIVATION, 5},
    };
    // Indexed by step; only activation steps store a cookie, at their own index.
    std::vector<ULONG_PTR> cookies(std::size(steps), 0);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        SetLastError(0);
        BOOL ok = FALSE;
        if (s.op == Activate) {
            ok = ActivateActCtx(contexts[s.which], &cookies[i]);
            // Deactivation steps leave 0 in their slots, so from step 3 on this also shows a
            // cookie is never 0.
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(cookies[i], cookies[j]);
        } else {
            ok = DeactivateActCtx(0, s.which < 0 ? 0x5EED : cookies[static_cast<std::size_t>(s.which)]);
        }
        EXPECT_EQ(ok, s.ok);
        if (!s.ok) {
            EXPECT_EQ(GetLastError(), s.error);
        }
        // Checked after every step, refused ones included, to show that a refused deactivation
        // changes nothing.
        EXPECT_EQ(plat::sxs::ActiveCommonControlsVersion(), s.version);
    }

    // The stack is the calling thread's own; another thread neither sees
    // nor ends this thread's activation.
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(six, &cookie));
    int otherVersion = 0;
    BOOL otherDeactivated = TRUE;
    DWORD otherError = 0;
    // join() finishes the other thread before its three results are read.
    std::thread([&] {
        otherVersion = plat::sxs::ActiveCommonControlsVersion();
        otherDeactivated = DeactivateActCtx(0, cookie);
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherVersion, 5);
    EXPECT_FALSE(otherDeactivated);
    EXPECT_EQ(otherError, ERROR_SXS_INVALID_DEACTIVATION);
    HANDLE current = nullptr;
    // GetCurrentActCtx adds a reference to the context it returns, which ReleaseActCtx then drops.
    ASSERT_TRUE(GetCurrentActCtx(&current));
    EXPECT_EQ(current, six);
    ReleaseActCtx(current);
    // What the calls refuse.
    EXPECT_FALSE(DeactivateActCtx(1, cookie));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ActivateActCtx(INVALID_HANDLE_VALUE, &cookie));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A null cookie pointer is refused; no error code is checked for it.
    EXPECT_FALSE(ActivateActCtx(six, nullptr));
    EXPECT_TRUE(DeactivateActCtx(0, cookie));
    ASSERT_TRUE(GetCurrentActCtx(&current));
    // With nothing active the current context is null.
    EXPECT_EQ(current, nullptr);
    // The contexts outlive their creator's reference while active.
    ASSERT_TRUE(ActivateActCtx(six, &cookie));
    // The creator's reference goes while six is active; the activation keeps it alive, so version
    // 6 still shows.
    ReleaseActCtx(six);
    EXPECT_EQ(plat::sxs::ActiveCommonControlsVersion(), 6);
    EXPECT_TRUE(DeactivateActCtx(0, cookie));
    ReleaseActCtx(five);
}

// ---- the window model ---------------------------------------------------------------------------
constexpr UINT kTemplate = 700;
// Two child controls, ids 10 and 11, so a window made from the template has two children.
const plat::window::ControlTemplate kControls[] = {{10, u"Edit", u"", 0}, {11, u"Button", u"OK", 0}};
// The template id 700 with both controls; 2 is the control count.
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Page", kControls, 2}};

// Accepts every message; the tests only look at the windows that are made.
INT_PTR Procedure(HWND, UINT, WPARAM, LPARAM) { return TRUE; }

// The versions of a window and its children, in tab order.
std::vector<int> Versions(HWND window) {
    // The window's own version first, then each child's in order.
    std::vector<int> out{plat::window::CommonControlsVersion(window)};
    for (HWND child : ChildWindows(window)) out.push_back(plat::window::CommonControlsVersion(child));
    return out;
}

// PSP_DLGINDIRECT makes the page use the in-memory template; the handle records the context active
// when this runs.
HPROPSHEETPAGE MakePage() {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_DLGINDIRECT;
    page.pResource = &kDialogs[0];
    page.pfnDlgProc = Procedure;
    return CreatePropertySheetPageW(&page);
}

TEST(ActivationContext, AWindowRecordsTheVersionActiveWhenMadeAndAPageTheOneItsHandleWasMadeIn) {
    HANDLE six = Make(kFromModule, 2);
    ASSERT_NE(six, INVALID_HANDLE_VALUE);
    // Made with no context active, so it records version 5.
    HWND outside = CreateFrameWindow(u"PropertySheet", u"outside", Procedure);
    HPROPSHEETPAGE pageOutside = MakePage();
    HWND frame = nullptr, dialog = nullptr, control = nullptr;
    HPROPSHEETPAGE pageInside = nullptr;
    {
        const plat::sxs::ActivationScope inside(six);
        frame = CreateFrameWindow(u"PropertySheet", u"inside", Procedure);
        dialog = CreateDialogIndirectParamW(nullptr, &kDialogs[0], nullptr, Procedure, 0);
        // A child of outside made inside the scope records 6 although its parent recorded 5: the
        // version follows the activation, not the parent.
        control = CreateWindowExW(0, u"Button", u"...", WS_CHILD, 0, 0, 10, 10, outside, nullptr, nullptr, nullptr);
        pageInside = MakePage();
    }
    ReleaseActCtx(six);                                      // the page handle keeps its own reference
    EXPECT_EQ(Versions(outside), (std::vector<int>{5, 6}));  // the control made inside
    EXPECT_EQ(Versions(frame), (std::vector<int>{6}));
    EXPECT_EQ(Versions(dialog), (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(plat::window::CommonControlsVersion(control), 6);
    // A null window has no version, giving 0.
    EXPECT_EQ(plat::window::CommonControlsVersion(nullptr), 0);

    // A sheet made outside any context makes the page inside the one its
    // handle was made in; a page made outside any context stays outside
    // even in a sheet made inside one.
    HWND page = plat::window::CreatePageWindow(pageInside, outside);
    // The page and its two controls get 6 from pageInside's context, although no context is active
    // now.
    EXPECT_EQ(Versions(page), (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(GetParent(page), outside);
    HWND other = nullptr;
    {
        // A fresh context, activated and then released at once; the active scope keeps it alive
        // until the scope ends.
        HANDLE again = Make(kFromModule, 2);
        const plat::sxs::ActivationScope sheet(again);
        ReleaseActCtx(again);
        other = plat::window::CreatePageWindow(pageOutside, frame);
    }
    // pageOutside recorded no context, so its window and controls get 5 even inside the scope.
    EXPECT_EQ(Versions(other), (std::vector<int>{5, 5, 5}));
    for (HWND w : {page, other}) DestroyWindow(w);
    // Page handles are destroyed separately from the windows made from them.
    for (HPROPSHEETPAGE p : {pageInside, pageOutside}) EXPECT_TRUE(DestroyPropertySheetPage(p));
    for (HWND w : {outside, frame, dialog}) DestroyWindow(w);
}

}  // namespace
