#include "virtual_desktop.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

namespace {

struct ReleaseCom {
  void operator()(IUnknown* object) const { object->Release(); }
};
using DesktopManager = std::unique_ptr<IVirtualDesktopManager, ReleaseCom>;

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

struct Candidates {
  HWND own = nullptr;
  std::vector<HWND> windows;
};

// Every visible top-level window but our own, topmost first: the user's own windows come before
// those they left behind.
BOOL CALLBACK collect(HWND window, LPARAM data) noexcept {
  auto* candidates = reinterpret_cast<Candidates*>(data);
  if (window != candidates->own && IsWindowVisible(window)) {
    try {
      candidates->windows.push_back(window);
    } catch (...) {
      return FALSE;
    }
  }
  return TRUE;
}

bool on_current_desktop(IVirtualDesktopManager& manager, HWND window) {
  BOOL on_current = FALSE;
  return SUCCEEDED(manager.IsWindowOnCurrentVirtualDesktop(window, &on_current)) && on_current;
}

}  // namespace

Result<void> move_to_current_virtual_desktop(HWND window) {
  IVirtualDesktopManager* raw = nullptr;
  if (FAILED(CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_IVirtualDesktopManager,
                              reinterpret_cast<void**>(&raw))) ||
      !raw) {
    return {};
  }
  DesktopManager manager(raw);
  BOOL on_current = FALSE;
  const HRESULT asked = manager->IsWindowOnCurrentVirtualDesktop(window, &on_current);
  if (FAILED(asked)) return {};
  if (on_current) return {};

  // The manager names no current desktop; a window that is on it does. Windows that hold no desktop
  // of their own (GUID_NULL) say nothing, and a desktop that refuses the window is passed over for the
  // next one found.
  Candidates candidates{window, {}};
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&candidates));
  std::vector<GUID> tried;
  HRESULT last = S_OK;
  for (HWND candidate : candidates.windows) {
    if (!on_current_desktop(*manager, candidate)) continue;
    GUID desktop{};
    if (FAILED(manager->GetWindowDesktopId(candidate, &desktop)) || IsEqualGUID(desktop, GUID_NULL)) continue;
    bool seen = false;
    for (const GUID& earlier : tried) seen = seen || IsEqualGUID(earlier, desktop);
    if (seen) continue;
    tried.push_back(desktop);
    last = manager->MoveWindowToDesktop(window, desktop);
    if (SUCCEEDED(last) && on_current_desktop(*manager, window)) return {};
  }
  if (tried.empty()) return make_error("no window shows which virtual desktop is the current one");
  return make_error("the window cannot be moved to the current virtual desktop: " + hresult_text(last));
}

}  // namespace zarn
