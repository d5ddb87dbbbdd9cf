#include <gtest/gtest.h>

#include "zarn/permissions.hpp"

namespace {

using zarn::Capability;
using zarn::Manifest;
using zarn::Permission;
using zarn::PermissionAuthority;
using zarn::PermissionSet;

// A small catalogue: a facility with nested sets and a denial, and an application manifest.
std::vector<Manifest> catalogue() {
  Manifest facility{"fac",
                    {Permission{"allow-a", {"fac:a"}, {}, ""}, Permission{"allow-b", {"fac:b"}, {}, ""},
                     Permission{"allow-c", {"fac:c"}, {}, ""}, Permission{"deny-b", {}, {"fac:b"}, ""}},
                    {PermissionSet{"inner", {"allow-b"}}, PermissionSet{"default", {"allow-a", "inner"}}}};
  Manifest aggregate{"core", {}, {PermissionSet{"default", {"fac:default"}}}};
  Manifest app{"", {Permission{"allow-run", {"run"}, {}, ""}}, {}};
  return {aggregate, facility, app};
}

Capability capability(std::vector<std::string> permissions) {
  Capability c;
  c.identifier = "test";
  c.windows = {"main"};
  c.remote_urls = {"https://alerts.corlith.example/*"};
  c.permissions = std::move(permissions);
  return c;
}

std::vector<std::string> commands(const PermissionAuthority& authority) {
  std::vector<std::string> names;
  for (const auto& [name, grants] : authority.allowed_commands()) {
    names.push_back(name);
  }
  return names;
}

TEST(PermissionAuthority, ExpandsNestedSetsAndBareApplicationIdentifiers) {
  auto authority = PermissionAuthority::create(catalogue(), {capability({"core:default", "allow-run"})},
                                               "zarn://localhost");
  ASSERT_TRUE(authority.ok()) << authority.error().message;
  EXPECT_EQ(commands(*authority), (std::vector<std::string>{"fac:a", "fac:b", "run"}));
  for (const auto& [name, grants] : authority->allowed_commands()) {
    ASSERT_EQ(grants.size(), 2u) << name;
    EXPECT_EQ(grants[0].context, zarn::ExecutionContext::Local);
    EXPECT_FALSE(grants[0].url.has_value());
    EXPECT_EQ(grants[1].context, zarn::ExecutionContext::Remote);
    ASSERT_TRUE(grants[1].url.has_value());
    EXPECT_EQ(grants[1].url->source(), "https://alerts.corlith.example/*");
    for (const auto& grant : grants) {
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].source(), "main");
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
}

TEST(PermissionAuthority, DenialWinsOverGrant) {
  auto authority =
      PermissionAuthority::create(catalogue(), {capability({"fac:default", "fac:deny-b"})}, "zarn://localhost");
  ASSERT_TRUE(authority.ok()) << authority.error().message;
  EXPECT_EQ(commands(*authority), (std::vector<std::string>{"fac:a"}));
}

TEST(PermissionAuthority, RefusesBadCatalogueData) {
  struct Case {
    std::vector<std::string> permissions;
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;
  };
  const std::vector<Case> cases = {
      {{"fac:missing"}, {"https://alerts.corlith.example/*"}, {"main"}},
      {{"nokey:default"}, {"https://alerts.corlith.example/*"}, {"main"}},
      {{"allow-a"}, {"https://alerts.corlith.example/*"}, {"main"}},  // bare ids are the application's
      {{"fac:allow-a"}, {"https://*.corlith.example/*"}, {"main"}},
      {{"fac:allow-a"}, {"https://alerts.corlith.example/*"}, {"[main]"}},
  };
  for (const Case& c : cases) {
    Capability cap = capability(c.permissions);
    cap.remote_urls = c.remote_urls;
    cap.windows = c.windows;
    EXPECT_FALSE(PermissionAuthority::create(catalogue(), {cap}, "zarn://localhost").ok()) << c.permissions[0];
  }
  EXPECT_FALSE(PermissionAuthority::create(catalogue(), {capability({"allow-run"})}, "not a url").ok());
}

TEST(PermissionAuthority, StopsOnCyclicSets) {
  Manifest loop{"loop", {}, {PermissionSet{"a", {"b"}}, PermissionSet{"b", {"a"}}}};
  const auto authority = PermissionAuthority::create({loop}, {capability({"loop:a"})}, "zarn://localhost");
  ASSERT_FALSE(authority.ok());
}

TEST(PermissionAuthority, WebviewPatternsGrantByWebviewLabel) {
  Capability cap = capability({"allow-run"});
  cap.windows = {};
  cap.webviews = {"side-*"};
  auto authority = PermissionAuthority::create(catalogue(), {cap}, "zarn://localhost");
  ASSERT_TRUE(authority.ok());
  EXPECT_TRUE(authority->check("run", "other", "side-panel", "zarn://localhost").ok());
  EXPECT_FALSE(authority->check("run", "main", "main", "zarn://localhost").ok());
}

TEST(PermissionAuthority, RefusedLocalPagesHaveNoLocalGrant) {
  Capability cap = capability({"allow-run"});
  cap.local = zarn::LocalPages::Refused;
  auto authority = PermissionAuthority::create(catalogue(), {cap}, "zarn://localhost");
  ASSERT_TRUE(authority.ok());
  EXPECT_FALSE(authority->check("run", "main", "main", "zarn://localhost").ok());
  EXPECT_TRUE(authority->check("run", "main", "main", "https://alerts.corlith.example").ok());
}

}  // namespace
