#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "browser_host/webview2.hpp"

namespace browser_host::webview2 {

// Registers an OLE drop target on every child window of container, each reporting file drags to
// report; returns the windows that got one, for RevokeDragDrop.
std::vector<HWND> register_drop_targets(HWND container, std::function<void(const DragNotice&)> report);

}  // namespace browser_host::webview2
