#include "zarn/permissions.hpp"

#include <set>

#include "zarn/url.hpp"

namespace zarn {
namespace {

// Deep enough for any sensible nesting of sets; a cycle in the catalogues stops here instead of
// recursing forever.
constexpr int kMaxSetDepth = 16;

struct Resolved {
  std::set<std::string> allow;
  std::set<std::string> deny;
};

class Expander {
 public:
  explicit Expander(const std::vector<Manifest>& manifests) : m_manifests(manifests) {}

  // "<key>:<id>" names an entry of the manifest filed under key; a bare id one of the application's
  // own manifest (empty key).
  Result<void> expand(std::string_view reference, Resolved& out, int depth = 0) {
    if (depth > kMaxSetDepth) {
      return make_error("permission sets nest too deeply at " + std::string(reference));
    }
    const auto colon = reference.find(':');
    const std::string_view key = colon == std::string_view::npos ? std::string_view() : reference.substr(0, colon);
    const std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    const Manifest* manifest = find_manifest(key);
    if (manifest == nullptr) {
      return make_error("unknown permission " + std::string(reference) + ": no manifest filed under \"" +
                        std::string(key) + "\"");
    }
    for (const Permission& permission : manifest->permissions) {
      if (permission.identifier == id) {
        out.allow.insert(permission.allow.begin(), permission.allow.end());
        out.deny.insert(permission.deny.begin(), permission.deny.end());
        return {};
      }
    }
    for (const PermissionSet& set : manifest->sets) {
      if (set.identifier == id) {
        for (const std::string& member : set.permissions) {
          // A member without a key belongs to the same manifest as its set.
          const std::string qualified =
              member.find(':') != std::string::npos || manifest->key.empty() ? member : manifest->key + ":" + member;
          if (auto expanded = expand(qualified, out, depth + 1); !expanded) {
            return expanded;
          }
        }
        return {};
      }
    }
    return make_error("unknown permission " + std::string(reference));
  }

 private:
  const Manifest* find_manifest(std::string_view key) const {
    for (const Manifest& manifest : m_manifests) {
      if (manifest.key == key) {
        return &manifest;
      }
    }
    return nullptr;
  }

  const std::vector<Manifest>& m_manifests;
};

Result<std::vector<LabelGlob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<LabelGlob> globs;
  for (const std::string& pattern : patterns) {
    auto glob = LabelGlob::compile(pattern);
    if (!glob) {
      return glob.error();
    }
    globs.push_back(std::move(glob).value());
  }
  return globs;
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  for (const LabelGlob& glob : globs) {
    if (glob.matches(label)) {
      return true;
    }
  }
  return false;
}

Error refusal(std::string_view command) {
  return make_error("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

Result<PermissionAuthority> PermissionAuthority::create(std::vector<Manifest> manifests,
                                                        std::vector<Capability> capabilities,
                                                        std::string local_origin) {
  auto local = Url::parse(local_origin);
  if (!local) {
    return make_error("invalid local origin: " + local.error().message);
  }

  PermissionAuthority authority;
  std::set<std::string> denied;
  Expander expander(manifests);
  for (const Capability& capability : capabilities) {
    Resolved resolved;
    for (const std::string& permission : capability.permissions) {
      if (auto expanded = expander.expand(permission, resolved); !expanded) {
        return make_error("capability " + capability.identifier + ": " + expanded.error().message);
      }
    }
    auto windows = compile_globs(capability.windows);
    if (!windows) {
      return windows.error();
    }
    auto webviews = compile_globs(capability.webviews);
    if (!webviews) {
      return webviews.error();
    }
    std::vector<Grant> grants;
    if (capability.local == LocalPages::Allowed) {
      grants.push_back(Grant{ExecutionContext::Local, std::nullopt, windows.value(), webviews.value()});
    }
    for (const std::string& remote : capability.remote_urls) {
      auto pattern = UrlPattern::compile(remote);
      if (!pattern) {
        return make_error("capability " + capability.identifier + ": " + pattern.error().message);
      }
      grants.push_back(Grant{ExecutionContext::Remote, std::move(pattern).value(), windows.value(), webviews.value()});
    }
    for (const std::string& command : resolved.allow) {
      auto& table = authority.m_allowed[command];
      table.insert(table.end(), grants.begin(), grants.end());
    }
    denied.insert(resolved.deny.begin(), resolved.deny.end());
  }
  // A denial wins over every grant of the same command.
  for (const std::string& command : denied) {
    authority.m_allowed.erase(command);
  }
  authority.m_manifests = std::move(manifests);
  authority.m_local_origin = std::move(local).value();
  return authority;
}

Result<void> PermissionAuthority::check(std::string_view command, std::string_view window_label,
                                        std::string_view webview_label,
                                        std::optional<std::string_view> origin_header) const {
  if (!origin_header) {
    return make_error("missing Origin header");
  }
  const auto origin = Url::parse(*origin_header);
  if (!origin) {
    return refusal(command);
  }
  const auto entry = m_allowed.find(command);
  if (entry == m_allowed.end()) {
    return refusal(command);
  }

  // The local origin is compared as a parsed origin (scheme, host, port), like the remote patterns.
  const bool is_local = origin->scheme() == m_local_origin.scheme() && origin->host() == m_local_origin.host() &&
                        origin->port() == m_local_origin.port();
  for (const Grant& grant : entry->second) {
    const bool context_matches =
        is_local ? grant.context == ExecutionContext::Local
                 : grant.context == ExecutionContext::Remote && grant.url && grant.url->matches(origin.value());
    if (!context_matches) {
      continue;
    }
    if (any_matches(grant.windows, window_label) || any_matches(grant.webviews, webview_label)) {
      return {};
    }
  }
  return refusal(command);
}

}  // namespace zarn
