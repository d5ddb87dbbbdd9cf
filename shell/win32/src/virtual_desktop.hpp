#pragma once

// Virtual desktops (Windows 10 and later): a window on a desktop other than the one the user looks at
// cannot be seen, whatever its place in the z-order.

#include <windows.h>

#include "zarn/result.hpp"

namespace zarn {

// Main thread, in the shell's single-threaded apartment. Moves window to the virtual desktop the user
// is on; never switches the user's desktop. A system without virtual desktops, or whose desktop
// manager cannot be asked, leaves nothing to move: that is success.
Result<void> move_to_current_virtual_desktop(HWND window);

}  // namespace zarn
