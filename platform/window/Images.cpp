// Icon and bitmap resources: per-module tables of ids, and handles that
// are small records naming the resource they were made from.
#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/files/Files.h"
#include "platform/strings/StringTable.h"
#include "platform/window/Gdi.h"
#include "platform/window/Window.h"

namespace plat::window {
namespace {

// Per module and kind, the resource ids that registrars declared; one mutex guards the whole map.
struct Tables {
    std::mutex lock;
    std::map<HINSTANCE, std::map<ImageKind, std::set<UINT>>> modules;
};
Tables& TheTables() {
    static Tables* t = new Tables;  // never freed: read until the module unloads
    return *t;
}

// A null module means the main module; false when the module registered nothing of that kind.
bool Holds(HINSTANCE module, ImageKind kind, UINT id) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto m = t.modules.find(module ? module : plat::MainModule());
    if (m == t.modules.end()) return false;
    auto k = m->second.find(kind);
    return k != m->second.end() && k->second.count(id);
}

// nothrow new: an allocation failure gives a null handle, which callers return as is.
Image* Make(ImageKind kind, UINT id, int size) { return new (std::nothrow) Image{kind, id, size}; }

// Only a handle whose kind is one of the four image kinds is returned as an image.
Image* AsImage(const void* handle) {
    auto* image = static_cast<Image*>(const_cast<void*>(handle));
    if (!image) return nullptr;
    switch (image->kind) {
        case ImageKind::Icon:
        case ImageKind::ColorBitmap:
        case ImageKind::MaskBitmap:
        case ImageKind::Bitmap: return image;
    }
    return nullptr;
}

// A result that fills the whole 4096 buffer may be cut short, so it becomes an empty path that
// matches no file.
std::u16string FileOf(HINSTANCE module) {
    std::u16string path(4096, u'\0');
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

}  // namespace

UINT ImageResourceId(const void* handle) {
    const Image* image = AsImage(handle);
    return image ? image->resourceId : 0;
}

// Ids go into a set, so duplicates and tables of the same module and kind merge.
ImageTableRegistrar::ImageTableRegistrar(const UINT* ids, std::size_t count, ImageKind kind) : ids_(ids) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto& set = t.modules[plat::ModuleOf(ids)][kind];
    set.insert(ids, ids + count);
}

// Erases the module's whole entry, every kind, not only this table's ids.
ImageTableRegistrar::~ImageTableRegistrar() {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.modules.erase(plat::ModuleOf(ids_));
}

}  // namespace plat::window

using plat::window::Image;
using plat::window::ImageKind;

// Only integer ids are accepted; icons are 32 pixels.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    if (!plat::window::Holds(instance, ImageKind::Icon, id)) return nullptr;
    return reinterpret_cast<HICON>(plat::window::Make(ImageKind::Icon, id, 32));
}

BOOL DestroyIcon(HICON icon) {
    Image* image = plat::window::AsImage(icon);
    if (!image || image->kind != ImageKind::Icon) return FALSE;
    image->kind = ImageKind{};
    delete image;
    return TRUE;
}

// Outputs are cleared first so every early return leaves them null. Backslashes become slashes
// before comparing with module file names. If several modules match, the last in map order wins.
UINT ExtractIconExW(LPCWSTR path, int index, HICON* large, HICON* small, UINT icons) {
    if (large) *large = nullptr;
    if (small) *small = nullptr;
    if (!path || index < 0 || icons == 0) return 0;
    std::u16string wanted(path);
    std::replace(wanted.begin(), wanted.end(), u'\\', u'/');
    std::set<UINT> ids;
    {
        plat::window::Tables& t = plat::window::TheTables();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [module, kinds] : t.modules) {
            auto k = kinds.find(ImageKind::Icon);
            if (k != kinds.end() && plat::window::FileOf(module) == wanted) ids = k->second;
        }
    }
    if (static_cast<std::size_t>(index) >= ids.size()) return 0;
    // index counts ids in ascending order: ids {101, 205, 310} with index 1 give 205.
    const UINT id = *std::next(ids.begin(), index);
    if (large) *large = reinterpret_cast<HICON>(plat::window::Make(ImageKind::Icon, id, 32));
    if (small) *small = reinterpret_cast<HICON>(plat::window::Make(ImageKind::Icon, id, 16));
    return 1;
}

// The hotspot is the centre: size 32 gives 16, 16. The mask and colour bitmaps carry the icon's id
// and size.
BOOL GetIconInfo(HICON icon, PICONINFO info) {
    Image* image = plat::window::AsImage(icon);
    if (!image || image->kind != ImageKind::Icon || !info) return FALSE;
    info->fIcon = TRUE;
    info->xHotspot = info->yHotspot = static_cast<DWORD>(image->size / 2);
    info->hbmMask =
        reinterpret_cast<HBITMAP>(plat::window::Make(ImageKind::MaskBitmap, image->resourceId, image->size));
    info->hbmColor =
        reinterpret_cast<HBITMAP>(plat::window::Make(ImageKind::ColorBitmap, image->resourceId, image->size));
    // If either allocation failed, both are released so none leaks; the null one is refused by
    // DeleteObject.
    if (!info->hbmMask || !info->hbmColor) {
        DeleteObject(info->hbmMask);
        DeleteObject(info->hbmColor);
        return FALSE;
    }
    return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    if (!plat::window::Holds(instance, ImageKind::Bitmap, id)) return nullptr;
    return reinterpret_cast<HBITMAP>(plat::window::Make(ImageKind::Bitmap, id, 0));
}

// Fonts are tried first; icons are refused here and must go through DestroyIcon.
BOOL DeleteObject(HGDIOBJ object) {
    if (plat::window::DeleteFontObject(object)) return TRUE;
    Image* image = plat::window::AsImage(object);
    if (!image || image->kind == ImageKind::Icon) return FALSE;
    image->kind = ImageKind{};
    delete image;
    return TRUE;
}
