#include "zarn/backend/browser_settings.hpp"

#include <string_view>
#include <utility>

#include "zarn/http.hpp"

namespace zarn::backend {

void fill_browser_settings(browser_host::BrowserSettings& settings, AppCore& app, const std::string& label,
                           std::weak_ptr<WindowCore> window) {
  settings.data_folder_name = app.context().config.identifier;
  settings.trusted_certificates = app.context().config.trusted_certificates;
  // An administrator who keeps staff from running script in the alert page takes both roads away.
  const bool tools = app.context().config.developer_tools == DeveloperTools::On;
  settings.developer_tools = tools ? browser_host::Toggle::On : browser_host::Toggle::Off;
  settings.default_context_menus = settings.developer_tools;
  settings.sandbox = app.context().config.page_sandbox;
  WindowSchemes schemes = app.schemes_for(label);
  settings.schemes.push_back({std::string(kAssetScheme), std::move(schemes.assets),
                              browser_host::SchemeNavigation::HostOnly, browser_host::RequestBody::Ignored, nullptr});
  settings.schemes.push_back({std::string(kBridgeScheme), std::move(schemes.bridge),
                              browser_host::SchemeNavigation::Refused, browser_host::RequestBody::Read,
                              std::move(schemes.bridge_screen), browser_host::PageCommands::Accepted});
  settings.callbacks.navigation = [window = std::move(window)](std::string_view url) {
    auto self = window.lock();
    return !self || self->allows_navigation(url) ? browser_host::Navigation::Allow : browser_host::Navigation::Cancel;
  };
}

}  // namespace zarn::backend
