#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application.hpp"
#include "vigilo/engine_policy.hpp"

namespace {

using vigilo::InstalledServerSettings;
using vigilo::ServerSetting;

InstalledServerSettings holding(std::string value) {
  return {{ServerSetting{"/etc/corlith-tessaly/setting", std::move(value)}}, {}};
}

// What an administrator's setting makes of the sandbox and the tools: no setting is a browser's
// default, a known word is obeyed, and anything else takes the stricter choice with a line naming
// the place, so a typing error never loosens a desk.
TEST(EnginePolicy, EachSettingIsObeyedAndAnUnknownOneTakesTheStricterChoice) {
  struct Case {
    InstalledServerSettings sandbox;
    InstalledServerSettings tools;
    zarn::PageSandbox page_sandbox;
    zarn::DeveloperTools developer_tools;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {{}, {}, zarn::PageSandbox::Preferred, zarn::DeveloperTools::On, 0},
      {holding("required"), holding("off"), zarn::PageSandbox::Required, zarn::DeveloperTools::Off, 0},
      {holding("preferred"), holding("on"), zarn::PageSandbox::Preferred, zarn::DeveloperTools::On, 0},
      {holding("Required "), holding(""), zarn::PageSandbox::Required, zarn::DeveloperTools::Off, 2},
      {{{ServerSetting{"HKLM\\x", "", "neither 1 nor 0"}}, {}}, {}, zarn::PageSandbox::Required,
       zarn::DeveloperTools::On, 1},
      // A file a user could have written is refused: the default stays, and the refusal is said.
      {{{}, {"ignoring /etc/corlith-tessaly/page-sandbox: it must be a file owned by root"}}, {},
       zarn::PageSandbox::Preferred, zarn::DeveloperTools::On, 1},
  };
  for (const Case& c : cases) {
    const vigilo::EnginePolicy policy = vigilo::choose_engine_policy(c.sandbox, c.tools);
    EXPECT_EQ(policy.page_sandbox, c.page_sandbox);
    EXPECT_EQ(policy.developer_tools, c.developer_tools);
    ASSERT_EQ(policy.lines.size(), c.lines);
    for (const std::string& line : policy.lines) EXPECT_TRUE(line.starts_with("corlith-tessaly: ")) << line;
  }
  const auto unknown = vigilo::choose_engine_policy(holding("Required "), {});
  EXPECT_EQ(unknown.lines.at(0),
            "corlith-tessaly: /etc/corlith-tessaly/setting: neither \"preferred\" nor \"required\"; requiring the "
            "page sandbox");
}

// Names only, never a value: a value may be a path of the user's or a secret.
TEST(EnginePolicy, TheIgnoredEnvironmentIsNamedOnOneLine) {
  EXPECT_EQ(vigilo::ignored_environment_line({}), "");
  const std::string line = vigilo::ignored_environment_line({"WEBKIT_INSPECTOR_SERVER", "WEBVIEW2_USER_DATA_FOLDER"});
  EXPECT_TRUE(line.starts_with("corlith-tessaly: ")) << line;
  EXPECT_TRUE(line.ends_with(": WEBKIT_INSPECTOR_SERVER WEBVIEW2_USER_DATA_FOLDER")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
