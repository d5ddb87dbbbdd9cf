#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "vigilo/alert_server.hpp"
#include "vigilo/config.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

namespace {

const std::string kServer = CORLITH_ALERT_SERVER;
// How pages reach the shell's schemes where each scheme is a scheme of its own (the GTK backend).
const zarn::PageAddresses kOwnSchemes{std::string(zarn::kLocalOrigin), std::string(zarn::kBridgeBase)};

const zarn::Context& context() {
  static const zarn::Context built = [] {
    auto result = vigilo::generate_context(vigilo::packaged_assets(), kOwnSchemes);
    if (!result) {
      ADD_FAILURE() << result.error().message;
      std::abort();
    }
    return std::move(result).value();
  }();
  return built;
}

// Every command the capability grants, by facility; bare names are the application's own.
const std::map<std::string, std::vector<std::string>> kGrantedCommands = {
    {"", {"alert_detected"}},
    {"app",
     {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
      "register_listener", "remove_listener"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "get", "items", "popup", "text", "set_text",
      "is_enabled", "set_enabled", "is_checked", "set_checked", "set_icon", "set_accelerator", "set_as_app_menu",
      "set_as_window_menu", "set_as_help_menu", "set_as_window_list_menu", "create_default"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_template_flag",
      "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click"}},
    {"webview", {"list", "position", "size", "toggle_devtools"}},
    {"window",
     {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
      "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
      "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
      "scene_identifier", "toggle_maximize", "set_always_on_top", "set_focus", "show", "unminimize"}},
};

std::string qualified(const std::string& facility, const std::string& command) {
  return facility.empty() ? command : facility + ":" + command;
}

TEST(CommandTable, Holds97CommandsWithTwoGrantsEach) {
  const auto& table = context().authority->allowed_commands();
  std::set<std::string> expected;
  std::map<std::string, std::size_t> expected_counts;
  for (const auto& [facility, commands] : kGrantedCommands) {
    for (const auto& command : commands) {
      expected.insert(qualified(facility, command));
    }
    expected_counts[facility] = commands.size();
  }
  ASSERT_EQ(expected.size(), 97u);

  std::set<std::string> actual;
  std::map<std::string, std::size_t> counts;
  for (const auto& [name, grants] : table) {
    actual.insert(name);
    const auto colon = name.find(':');
    ++counts[colon == std::string::npos ? "" : name.substr(0, colon)];

    ASSERT_EQ(grants.size(), 2u) << name;
    EXPECT_EQ(grants[0].context, zarn::ExecutionContext::Local) << name;
    EXPECT_FALSE(grants[0].url.has_value()) << name;
    EXPECT_EQ(grants[1].context, zarn::ExecutionContext::Remote) << name;
    ASSERT_TRUE(grants[1].url.has_value()) << name;
    EXPECT_EQ(grants[1].url->source(), "https://" + kServer + "/*") << name;
    for (const auto& grant : grants) {
      ASSERT_EQ(grant.windows.size(), 1u) << name;
      EXPECT_EQ(grant.windows[0].source(), "main") << name;
      EXPECT_TRUE(grant.webviews.empty()) << name;
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(counts, expected_counts);
  EXPECT_EQ(counts["window"], 28u + 4u);
}

TEST(CommandTable, CarriesTwelveManifestsWithTheOpenerNeverGranted) {
  const auto& manifests = context().authority->manifests();
  std::set<std::string> keys;
  for (const auto& manifest : manifests) {
    keys.insert(manifest.key);
  }
  EXPECT_EQ(manifests.size(), 12u);
  EXPECT_EQ(keys, (std::set<std::string>{"", "core", "app", "event", "image", "menu", "path", "resources", "tray",
                                         "webview", "window", "opener"}));
  for (const auto& [name, grants] : context().authority->allowed_commands()) {
    EXPECT_FALSE(name.starts_with("opener:")) << name;
  }
}

struct CheckCase {
  const char* what;
  std::string command;
  std::string window;
  std::optional<std::string> origin;
  std::optional<std::string> refusal;  // none: allowed
};

TEST(PermissionCheck, DecidesTheEdgeCases) {
  const std::string https = "https://" + kServer;
  const std::string host = kServer.substr(0, kServer.find(':'));
  const std::string acl = "Command alert_detected not allowed by ACL";
  const std::vector<CheckCase> cases = {
      {"alert server page", "alert_detected", "main", https, std::nullopt},
      {"alert server page with a path", "alert_detected", "main", https + "/PinPoint/tessaly.html", std::nullopt},
      {"alert server, another command", "window:set_always_on_top", "main", https, std::nullopt},
      {"local page", "alert_detected", "main", "zarn://localhost", std::nullopt},
      {"local page, shell command", "menu:popup", "main", "zarn://localhost", std::nullopt},
      {"plain http", "alert_detected", "main", "http://" + kServer, acl},
      {"another host", "alert_detected", "main", "https://evil.example", acl},
      {"another port", "alert_detected", "main", "https://" + host + ":1", acl},
      {"userinfo trick", "alert_detected", "main", "https://" + kServer + "@evil.example", acl},
      {"suffix trick", "alert_detected", "main", "https://" + host + ".evil.example", acl},
      {"null origin", "alert_detected", "main", "null", acl},
      {"garbage origin", "alert_detected", "main", "::::", acl},
      {"empty origin", "alert_detected", "main", "", acl},
      {"missing origin", "alert_detected", "main", std::nullopt, "missing Origin header"},
      {"missing origin, unknown command", "nope", "main", std::nullopt, "missing Origin header"},
      {"unknown command", "nope", "main", https, "Command nope not allowed by ACL"},
      {"differently cased command", "Alert_Detected", "main", https, "Command Alert_Detected not allowed by ACL"},
      {"another window", "alert_detected", "other", https, acl},
      {"window label case", "alert_detected", "Main", https, acl},
      {"opener, alert server", "opener:open_url", "main", https, "Command opener:open_url not allowed by ACL"},
      {"opener, local", "opener:open_path", "main", "zarn://localhost", "Command opener:open_path not allowed by ACL"},
      {"opener reveal", "opener:reveal_item_in_dir", "main", https,
       "Command opener:reveal_item_in_dir not allowed by ACL"},
      {"window command outside the grant", "window:close", "main", https, "Command window:close not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const auto result = context().authority->check(
        c.command, c.window, c.window, c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt);
    if (c.refusal) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message, *c.refusal) << c.what;
    } else {
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    }
  }
}

// Where the shell's schemes live under http (the WebView2 backend), the application's own pages have
// the origin http://zarn.localhost, and only that origin is theirs.
TEST(PermissionCheck, TheLocalOriginIsWherePagesReachTheAssetScheme) {
  const zarn::PageAddresses under_http{"http://zarn.localhost", "http://ipc.localhost"};
  auto built = vigilo::generate_context(vigilo::packaged_assets(), under_http);
  ASSERT_TRUE(built) << built.error().message;
  const zarn::Context& context = built.value();
  const std::string acl = "Command alert_detected not allowed by ACL";
  const std::vector<CheckCase> cases = {
      {"own page", "alert_detected", "main", "http://zarn.localhost", std::nullopt},
      {"own page, shell command", "menu:popup", "main", "http://zarn.localhost", std::nullopt},
      {"the other platform's form", "alert_detected", "main", "zarn://localhost", acl},
      {"whatever listens on another port", "alert_detected", "main", "http://zarn.localhost:8080", acl},
      {"a real site of that name", "alert_detected", "main", "http://zarn.example.org", acl},
      {"https", "alert_detected", "main", "https://zarn.localhost", acl},
      {"the bridge's own origin", "alert_detected", "main", "http://ipc.localhost", acl},
      {"alert server page", "alert_detected", "main", "https://" + kServer, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = context.authority->check(c.command, c.window, c.window, *c.origin);
    if (c.refusal) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message, *c.refusal) << c.what;
    } else {
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    }
  }
  ASSERT_FALSE(context.global_scripts.empty());
  EXPECT_EQ(context.global_scripts[0], zarn::core_script_api("http://ipc.localhost"));
}

TEST(Identity, ValuesAndAddresses) {
  EXPECT_EQ(vigilo::alert_server(), kServer);
  EXPECT_EQ(vigilo::start_address(), "https://" + kServer + "/ha");
  EXPECT_EQ(vigilo::client_page_address(), "https://" + kServer + "/PinPoint/tessaly.html");
  EXPECT_EQ(vigilo::remote_origin_pattern(), "https://" + kServer + "/*");

  const zarn::Config& config = context().config;
  EXPECT_EQ(config.product_name, "Corlith Tessaly Web Client");
  EXPECT_EQ(config.version, "1.0.3");
  EXPECT_EQ(config.identifier, "org.corlith.vigilo");
  EXPECT_EQ(config.frontend_dist, "../src");
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_EQ(config.global_script_api, zarn::GlobalScriptApi::On);
  EXPECT_EQ(config.freeze_prototype, zarn::FreezePrototype::Off);
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
  // The certificate of a test build is compiled in as it was on disk; a release build has none.
  const std::string certificate_file = CORLITH_TRUSTED_CERT;
  if (certificate_file.empty()) {
    EXPECT_TRUE(config.trusted_certificates.empty());
  } else {
    ASSERT_EQ(config.trusted_certificates.size(), 1u);
    EXPECT_EQ(config.trusted_certificates[0].host, kServer.substr(0, kServer.find(':')));
    std::ifstream stream(certificate_file, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(config.trusted_certificates[0].pem, pem);
  }

  const zarn::PackageInfo& package = context().package_info;
  EXPECT_EQ(package.name, "Corlith Tessaly Web Client");
  EXPECT_EQ(package.version, (zarn::SemVer{1, 0, 3, "", ""}));
  EXPECT_EQ(package.description, "Tessaly Web Client");
  EXPECT_EQ(package.package_name, "Corlith_Tessaly_WebClient");
  EXPECT_FALSE(package.authors.empty());
  EXPECT_EQ(package.authors, vigilo::kAuthors);

  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_EQ(context().global_scripts,
            (std::vector<std::string>{zarn::core_script_api("ipc://localhost"), zarn::opener_script_api()}));
  ASSERT_TRUE(context().assets);
  EXPECT_TRUE(context().assets->get("/index.html").has_value());
}

TEST(Identity, DefaultWindowIconIsTheDecodedArtwork) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 4096u);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(CORLITH_SOURCE_DIR) + "/native/icons/32x32.png";
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()), pixels);
}

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  const zarn::Context built = vigilo::detail::run_on_context_thread_or_exit([&]() -> zarn::Result<zarn::Context> {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    return vigilo::generate_context(vigilo::packaged_assets(), kOwnSchemes);
  });
  EXPECT_EQ(name, "vigilo-context");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(built.authority->allowed_commands().size(), 97u);
  EXPECT_EQ(vigilo::create_context_or_exit(vigilo::packaged_assets(), kOwnSchemes).config.identifier, "org.corlith.vigilo");
}

TEST(ContextThreadDeathTest, AFailureOnTheThreadEndsWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(vigilo::detail::run_on_context_thread_or_exit(
                  []() -> zarn::Result<zarn::Context> { return zarn::make_error("bad version"); }),
              ::testing::ExitedWithCode(101), "^failed to create the generated application context: bad version\n$");
}

}  // namespace

// The engine reports https://host/... for a server set as host:443; addresses built with the port
// written out would match none of its pages, and the client would never count itself watching.
TEST(Identity, TheDefaultHttpsPortIsLeftOutAsBrowsersDo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alerts.example.org:443", "alerts.example.org"},
      {"alerts.example.org", "alerts.example.org"},
      {"alerts.example.org:8443", "alerts.example.org:8443"},
      {"alerts.example.org:4430", "alerts.example.org:4430"},
      {"10.0.0.5:443", "10.0.0.5"},
  };
  for (const auto& [server, origin] : cases) EXPECT_EQ(vigilo::origin_form(server), origin) << server;
}
