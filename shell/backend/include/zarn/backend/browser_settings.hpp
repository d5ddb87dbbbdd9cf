#pragma once

// What every window's browser gets from the shell whatever its engine: the profile folder, the
// trusted certificates, the two schemes of the shell and the navigation hook.

#include <memory>
#include <string>

#include "browser_host/browser.hpp"
#include "zarn/backend/app_core.hpp"

namespace zarn::backend {

void fill_browser_settings(browser_host::BrowserSettings& settings, AppCore& app, const std::string& label,
                           std::weak_ptr<WindowCore> window);

}  // namespace zarn::backend
