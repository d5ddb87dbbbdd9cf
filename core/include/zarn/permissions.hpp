#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarn/result.hpp"
#include "zarn/url.hpp"
#include "zarn/url_pattern.hpp"

namespace zarn {

// A named permission: which commands it allows or denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::string description;
};

// A named group of permissions (by identifier, possibly other sets).
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

// The catalogue of one facility, or of the application itself. Identifiers inside a manifest are
// written without the manifest key; a capability names them as "<key>:<identifier>", except for the
// application's own manifest (empty key), whose identifiers are used bare.
struct Manifest {
  std::string key;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

enum class LocalPages { Allowed, Refused };

// Which pages, in which windows, may use which permissions.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  LocalPages local = LocalPages::Allowed;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

enum class ExecutionContext { Local, Remote };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::optional<UrlPattern> url;  // set for remote grants only
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
};

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// Decides every command call before any handler runs. Built once; read-only and thread-safe after.
class PermissionAuthority {
 public:
  // local_origin is the application's own origin as pages present it, e.g. "zarn://localhost".
  static Result<PermissionAuthority> create(std::vector<Manifest> manifests,
                                            std::vector<Capability> capabilities,
                                            std::string local_origin);

  // origin_header is the raw Origin header value, or nothing when the request carried none.
  // Refusals carry the texts pages see: "missing Origin header" or
  // "Command <name> not allowed by ACL".
  Result<void> check(std::string_view command, std::string_view window_label,
                     std::string_view webview_label,
                     std::optional<std::string_view> origin_header) const;

  const CommandTable& allowed_commands() const { return m_allowed; }
  const std::vector<Manifest>& manifests() const { return m_manifests; }

 private:
  std::vector<Manifest> m_manifests;
  CommandTable m_allowed;
  Url m_local_origin;  // parsed once; checks compare scheme, host and port
};

// The window shell's own facility catalogues (core aggregate default set, app, event, image, menu,
// path, resources, tray, webview, window and opener), as the shell supplies them.
std::vector<Manifest> shell_manifests();

}  // namespace zarn
