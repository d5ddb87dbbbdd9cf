#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "vigilo/config.hpp"
#include "vigilo/engine_policy.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

namespace vigilo {
namespace detail {
std::string_view trusted_certificate_pem();
}  // namespace detail

namespace {

// The host part of "host[:port]"; an IPv6 literal keeps its brackets.
std::string_view host_without_port(std::string_view server) {
  if (server.starts_with('[')) {
    const auto close = server.find(']');
    return close == std::string_view::npos ? server : server.substr(0, close + 1);
  }
  return server.substr(0, server.find(':'));
}

// The packaged files as the build made them, except that the entry page frames the alert server
// chosen at start-up where an administrator set another one than the build's.
class ChosenServerAssets final : public zarn::Assets {
 public:
  explicit ChosenServerAssets(zarn::AssetTable table) : m_packaged(table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto bytes = m_packaged.get(key);
    if (!bytes || key != "/index.html") return bytes;
    const std::string built = "https://" + std::string(VIGILO_ALERT_SERVER) + "/";
    const std::string chosen = "https://" + std::string(alert_server()) + "/";
    std::string text(bytes->begin(), bytes->end());
    for (auto at = text.find(built); at != std::string::npos; at = text.find(built, at + chosen.size())) {
      text.replace(at, built.size(), chosen);
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  std::vector<zarn::CspHash> script_hashes(std::string_view html_key) const override {
    return m_packaged.script_hashes(html_key);
  }

 private:
  zarn::EmbeddedAssets m_packaged;
};

}  // namespace

std::string start_address() { return "https://" + std::string(alert_server()) + "/ha"; }

std::string client_page_address() { return "https://" + std::string(alert_server()) + "/PinPoint/tessaly.html"; }

std::string remote_origin_pattern() { return "https://" + std::string(alert_server()) + "/*"; }

zarn::Manifest app_manifest() {
  zarn::Manifest manifest;
  manifest.key = "";
  manifest.permissions.push_back(zarn::Permission{"allow-alert-detected", {"alert_detected"}, {}, ""});
  return manifest;
}

zarn::Capability capability() {
  zarn::Capability capability;
  capability.identifier = "main-window";
  capability.description = "Pages in the main window, the application's own and the alert server's, may "
                           "report alerts and use the shell's default commands.";
  capability.windows = {"main"};
  capability.local = zarn::LocalPages::Allowed;
  capability.remote_urls = {remote_origin_pattern()};
  capability.permissions = {"core:default",        "window:allow-set-always-on-top", "window:allow-set-focus",
                            "window:allow-show",   "window:allow-unminimize",        "allow-alert-detected"};
  return capability;
}

zarn::Config config() {
  zarn::Config config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.frontend_dist = "../src";
  config.content_security_policy = std::nullopt;
  config.global_script_api = zarn::GlobalScriptApi::On;
  config.freeze_prototype = zarn::FreezePrototype::Off;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  if (const std::string_view pem = detail::trusted_certificate_pem(); !pem.empty()) {
    config.trusted_certificates.push_back(
        zarn::TrustedCertificate{std::string(host_without_port(alert_server())), std::string(pem)});
  }
  config.developer_tools = engine_policy().developer_tools;
  config.page_sandbox = engine_policy().page_sandbox;
  return config;
}

zarn::PackageInfo package_info() {
  zarn::PackageInfo info;
  info.name = std::string(kProductName);
  // The version was checked when the context was built; a bad one never gets this far.
  auto version = zarn::SemVer::parse(kVersion);
  if (version) {
    info.version = std::move(version).value();
  }
  info.authors = std::string(kAuthors);
  info.description = std::string(kPackageDescription);
  info.package_name = std::string(kPackageName);
  return info;
}

zarn::Result<zarn::Context> generate_context(zarn::AssetTable assets, const zarn::PageAddresses& pages) {
  auto version = zarn::SemVer::parse(kVersion);
  if (!version) {
    return version.error();
  }
  std::vector<zarn::Manifest> manifests = zarn::shell_manifests();
  manifests.push_back(app_manifest());
  auto authority =
      zarn::PermissionAuthority::create(std::move(manifests), {capability()}, pages.local_origin);
  if (!authority) {
    return authority.error();
  }

  zarn::Context context;
  context.config = config();
  if (alert_server() == VIGILO_ALERT_SERVER) {
    context.assets = std::make_shared<const zarn::EmbeddedAssets>(assets);
  } else {
    context.assets = std::make_shared<const ChosenServerAssets>(assets);
  }
  context.default_window_icon = default_window_icon();
  context.package_info = package_info();
  context.package_info.version = std::move(version).value();
  context.authority = std::make_shared<const zarn::PermissionAuthority>(std::move(authority).value());
  context.global_scripts = {zarn::core_script_api(pages.bridge_base), zarn::opener_script_api()};
  return context;
}

}  // namespace vigilo
