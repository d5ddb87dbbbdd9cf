#pragma once

// What every window's browser gets from the shell whatever its engine: the profile folder, the
// trusted certificates, the two schemes of the shell and the navigation hook. Settings is the engine's
// browser settings record (browser_host::BrowserSettings); the engines' records have these fields.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zarn/backend/app_core.hpp"
#include "zarn/http.hpp"

namespace zarn::backend {

template <class Settings>
void fill_browser_settings(Settings& settings, AppCore& app, const std::string& label,
                           std::weak_ptr<WindowCore> window) {
  using Scheme = typename decltype(settings.schemes)::value_type;
  using SchemeNavigation = decltype(Scheme::navigation);
  using RequestBody = decltype(Scheme::body);
  using Navigation = typename decltype(settings.callbacks.navigation)::result_type;

  settings.data_folder_name = app.context().config.identifier;
  settings.trusted_certificates = app.context().config.trusted_certificates;
  WindowSchemes schemes = app.schemes_for(label);
  settings.schemes.push_back(Scheme{std::string(kAssetScheme), std::move(schemes.assets), SchemeNavigation::HostOnly,
                                    RequestBody::Ignored, nullptr});
  settings.schemes.push_back(Scheme{std::string(kIpcScheme), std::move(schemes.bridge), SchemeNavigation::Refused,
                                    RequestBody::Read, std::move(schemes.bridge_screen)});
  settings.callbacks.navigation = [window](std::string_view url) {
    auto self = window.lock();
    return !self || self->allows_navigation(url) ? Navigation::Allow : Navigation::Cancel;
  };
}

}  // namespace zarn::backend
