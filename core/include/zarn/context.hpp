#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/assets.hpp"
#include "zarn/permissions.hpp"
#include "zarn/result.hpp"

namespace zarn {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  static Result<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Raw 8-bit RGBA pixels, rows top to bottom, non-premultiplied alpha.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// A certificate the browser accepts for one host only: for builds against a test server.
struct TrustedCertificate {
  std::string host;
  std::string pem;
};

enum class GlobalScriptApi { Off, On };
enum class FreezePrototype { Off, On };
// Whether pages may open the engine's developer tools and its own context menu.
enum class DeveloperTools { Off, On };
// Whether the engine may run pages outside its sandbox where the sandbox cannot start (Preferred), or
// must then load no page at all (Required).
enum class PageSandbox { Preferred, Required };

// The settings an application gives the window shell; anything not here stays at the shell's default.
struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::optional<std::string> content_security_policy;
  GlobalScriptApi global_script_api = GlobalScriptApi::Off;
  FreezePrototype freeze_prototype = FreezePrototype::Off;
  std::vector<std::string> bundle_icons;
  std::vector<TrustedCertificate> trusted_certificates;
  DeveloperTools developer_tools = DeveloperTools::On;
  PageSandbox page_sandbox = PageSandbox::Preferred;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The one immutable record built at start-up and handed to the window shell.
struct Context {
  Config config;
  std::shared_ptr<const Assets> assets;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  std::shared_ptr<const PermissionAuthority> authority;
  // Installed into every webview, in this order, after the page channel object.
  std::vector<std::string> global_scripts;
};

}  // namespace zarn
