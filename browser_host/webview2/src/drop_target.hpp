#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "browser_host/webview2.hpp"
#include "com.hpp"

namespace browser_host::webview2 {

// A drop target for window that reports file drags to report and tells the source "copy".
ComPtr<IDropTarget> make_drop_target(HWND window, std::function<void(const DragNotice&)> report);

// Registers an OLE drop target on every child window of container, each reporting file drags to
// report; returns the windows that got one, for RevokeDragDrop.
std::vector<HWND> register_drop_targets(HWND container, std::function<void(const DragNotice&)> report);

}  // namespace browser_host::webview2
