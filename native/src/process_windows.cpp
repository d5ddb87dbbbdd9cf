#include "process.hpp"

#include <windows.h>

#include <shobjidl.h>

#include <string>

#include "vigilo/config.hpp"
#include "zarn/utf16.hpp"

namespace vigilo {

// Writing to a pipe whose reader went away fails the write on Windows and raises no signal. What
// does need doing before the first window: the Start-menu shortcut and this process share one
// AppUserModelID (the installer sets the shortcut's), so the taskbar button and the notification
// area's balloons belong to the app the user started.
void prepare_process() {
  const std::wstring id = zarn::utf8_to_units<wchar_t>(kAppUserModelId);
  (void)SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

}  // namespace vigilo
