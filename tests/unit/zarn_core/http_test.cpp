#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "zarn/asset_scheme.hpp"
#include "zarn/command_bridge.hpp"
#include "zarn/http.hpp"

namespace {

using nlohmann::json;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::optional<std::string> header(const zarn::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

TEST(HttpRequest, HeaderLookupIgnoresCase) {
  const zarn::HttpRequest request{"GET", "zarn://localhost/", {{"Content-Type", "text/plain"}, {"origin", "x"}}, {}};
  EXPECT_EQ(request.header("content-type"), "text/plain");
  EXPECT_EQ(request.header("ORIGIN"), "x");
  EXPECT_FALSE(request.header("Origin2").has_value());
}

// Routes requests to a recording dispatch against an authority that grants "run" and "fac:a" to the
// window "main", for the local origin and the alert server.
class BridgeRouting : public ::testing::Test {
 protected:
  BridgeRouting() {
    zarn::Manifest app{"", {zarn::Permission{"allow-run", {"run"}, {}, ""}}, {}};
    zarn::Manifest fac{"fac", {zarn::Permission{"allow-a", {"fac:a"}, {}, ""}}, {}};
    zarn::Capability capability;
    capability.windows = {"main"};
    capability.remote_urls = {"https://alerts.corlith.example/*"};
    capability.permissions = {"allow-run", "fac:allow-a"};
    auto created = zarn::PermissionAuthority::create({app, fac}, {capability}, "zarn://localhost");
    EXPECT_TRUE(created.ok());
    m_authority = std::make_unique<zarn::PermissionAuthority>(std::move(created).value());
  }

  // The handler answers with what it received, or with handler_answer when set.
  zarn::HttpResponse route(zarn::HttpRequest request, std::string_view window = "main") {
    std::vector<zarn::HttpResponse> responses;
    zarn::route_bridge_request(
        request, window, window, *m_authority,
        [this](zarn::InvokeMessage message, zarn::InvokeResolver resolver) {
          calls.push_back(message);
          if (handler) {
            handler(std::move(message), std::move(resolver));
          } else {
            resolver.resolve();
          }
        },
        [&](zarn::HttpResponse response) { responses.push_back(std::move(response)); });
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? zarn::HttpResponse{} : responses.front();
  }

  static zarn::HttpRequest post(std::string command, std::string body,
                                std::optional<std::string> origin = "https://alerts.corlith.example",
                                std::string content_type = "application/json") {
    zarn::HttpRequest request{"POST", "ipc://localhost/" + command, {{"Content-Type", content_type}},
                              {body.begin(), body.end()}};
    if (origin) {
      request.headers.emplace_back("Origin", *origin);
    }
    return request;
  }

  // Every answer lets exactly the calling origin read it, never any origin.
  static void expect_bridge_headers(const zarn::HttpResponse& response,
                                    std::optional<std::string> origin = "https://alerts.corlith.example") {
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin);
    // The bridge script names each call in a header of its own where a second road may carry it too.
    EXPECT_EQ(header(response, "Access-Control-Allow-Headers"), "Content-Type, Zarn-Call");
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
  }

  std::unique_ptr<zarn::PermissionAuthority> m_authority;
  std::vector<zarn::InvokeMessage> calls;
  std::function<void(zarn::InvokeMessage, zarn::InvokeResolver)> handler;
};

TEST_F(BridgeRouting, AllowedCallReachesTheHandlerAndAnswersJson) {
  handler = [](zarn::InvokeMessage, zarn::InvokeResolver resolver) { resolver.resolve(json{{"n", 1}}); };
  const auto response = route(post("run", R"({"name":"Fire"})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header(response, "Content-Type"), "application/json");
  EXPECT_EQ(text(response.body), R"({"n":1})");
  expect_bridge_headers(response);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "run");
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_EQ(std::get<json>(calls[0].body), (json{{"name", "Fire"}}));
}

TEST_F(BridgeRouting, EmptySuccessIsNullAndEmptyBodyIsAnObject) {
  const auto response = route(post("run", ""));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text(response.body), "null");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::get<json>(calls[0].body), json::object());
}

TEST_F(BridgeRouting, CommandNameIsPercentDecoded) {
  EXPECT_EQ(route(post("fac%3Aa", "{}")).status, 200);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "fac:a");
}

TEST_F(BridgeRouting, RejectionIsPlainTextWithTheErrorText) {
  handler = [](zarn::InvokeMessage, zarn::InvokeResolver resolver) { resolver.reject("bad name ✗"); };
  const auto response = route(post("run", "{}"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text(response.body), "bad name ✗");
  expect_bridge_headers(response);
}

TEST_F(BridgeRouting, RefusalsNeverReachTheHandler) {
  struct Case {
    zarn::HttpRequest request;
    std::string window;
    int status;
    std::string body;
  };
  const std::string acl = "Command run not allowed by ACL";
  std::vector<Case> cases = {
      {post("run", "{}", std::nullopt), "main", 400, "missing Origin header"},
      {post("run", "{}", "http://alerts.corlith.example"), "main", 400, acl},
      {post("run", "{}", "https://evil.example"), "main", 400, acl},
      {post("run", "{}", "null"), "main", 400, acl},
      {post("run", "{}", ""), "main", 400, acl},
      {post("run", "{}", "%%garbage"), "main", 400, acl},
      // The origin is checked before the body is read: a refused caller learns nothing from its JSON.
      {post("run", "{not json", "https://evil.example"), "main", 400, acl},
      {post("run", "{}"), "other", 400, acl},
      {post("unknown", "{}"), "main", 400, "Command unknown not allowed by ACL"},
  };
  for (auto& c : cases) {
    const auto response = route(c.request, c.window);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(text(response.body), c.body);
    const auto origin = c.request.header("Origin");
    expect_bridge_headers(response, origin && !origin->empty() ? std::optional<std::string>(*origin) : std::nullopt);
    // Hosts screen before they read any body; the screen refuses with the very same answer.
    const auto screened = zarn::screen_bridge_request(c.request, c.window, c.window, *m_authority);
    ASSERT_TRUE(screened.has_value()) << c.body;
    EXPECT_EQ(screened->status, response.status);
    EXPECT_EQ(screened->body, response.body);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeRouting, ScreenPassesAllowedCallsWithoutLookingAtTheBody) {
  auto request = post("run", "");
  request.body.clear();
  EXPECT_FALSE(zarn::screen_bridge_request(request, "main", "main", *m_authority).has_value());
  EXPECT_FALSE(zarn::screen_bridge_request(post("fac%3Aa", "{}", "zarn://localhost"), "main", "main", *m_authority));

  const auto unreadable = zarn::unreadable_body_response();
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(text(unreadable.body), "the body of the request cannot be read");
}

TEST_F(BridgeRouting, AnOriginThatCannotBeAHeaderValueIsNotEchoed) {
  for (const char* origin : {"https://a.example\r\nSet-Cookie: x=1", "https://a.example x", "\x01"}) {
    auto request = post("run", "{}", origin);
    const auto response = route(request);
    EXPECT_EQ(response.status, 400) << origin;
    EXPECT_FALSE(header(response, "Access-Control-Allow-Origin").has_value()) << origin;
  }
}

TEST_F(BridgeRouting, OnlyPostReachesHandlersAndOptionsAnswersWithoutBody) {
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post", ""}) {
    auto request = post("run", "{}");
    request.method = method;
    const auto response = route(request);
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_NE(text(response.body).find("only POST"), std::string::npos);
    expect_bridge_headers(response);
  }
  auto options = post("run", "{}", std::nullopt);
  options.method = "OPTIONS";
  const auto response = route(options);
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  expect_bridge_headers(response, std::nullopt);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeRouting, BadBodiesAreRefusedClearly) {
  // A number no double holds is refused by the JSON reader with an error of its own kind.
  for (const char* body : {"{\"name\":", "{\"name\":1e999}"}) {
    const auto malformed = route(post("run", body));
    EXPECT_EQ(malformed.status, 400) << body;
    EXPECT_EQ(text(malformed.body).rfind("invalid JSON arguments for command run: ", 0), 0u) << text(malformed.body);
  }

  const auto oversize = route(post("run", std::string(zarn::kMaxBridgeBodySize + 1, ' ')));
  EXPECT_EQ(oversize.status, 413);
  expect_bridge_headers(oversize);
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(route(post("run", "\"" + std::string(zarn::kMaxBridgeBodySize - 2, 'a') + "\"")).status, 200);

  for (const char* url : {"ipc://localhost/", "ipc://localhost", "not a url", "ipc://localhost/%zz"}) {
    auto request = post("run", "{}");
    request.url = url;
    EXPECT_EQ(route(request).status, 400) << url;
  }
}

TEST_F(BridgeRouting, OctetStreamBodyArrivesAsBytes) {
  const std::string payload("\x00\x01{\xff", 4);
  EXPECT_EQ(route(post("run", payload, "zarn://localhost", "Application/Octet-Stream; x=y")).status, 200);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(calls[0].body));
  EXPECT_EQ(text(std::get<std::vector<std::uint8_t>>(calls[0].body)), payload);
}

TEST_F(BridgeRouting, AnswerMayComeLaterFromAnotherThread) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<zarn::HttpResponse> response;
  std::thread worker;
  zarn::route_bridge_request(
      post("run", "{}"), "main", "main", *m_authority,
      [&](zarn::InvokeMessage, zarn::InvokeResolver resolver) {
        worker = std::thread([resolver] { resolver.resolve("later"); });
      },
      [&](zarn::HttpResponse r) {
        std::lock_guard lock(mutex);
        response = std::move(r);
        answered.notify_all();
      });
  {
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return response.has_value(); });
  }
  worker.join();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(text(response->body), "\"later\"");
}

TEST_F(BridgeRouting, AThrowingOrSilentHandlerStillAnswers) {
  handler = [](zarn::InvokeMessage, zarn::InvokeResolver) { throw std::runtime_error("boom"); };
  auto response = route(post("run", "{}"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(text(response.body), "the command ended without answering the call");

  handler = [](zarn::InvokeMessage, zarn::InvokeResolver) {};
  response = route(post("run", "{}"));
  EXPECT_EQ(response.status, 400);
}

// A fixed in-memory asset set.
class MapAssets final : public zarn::Assets {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    const auto found = m_files.find(std::string(key));
    if (found == m_files.end()) {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<zarn::CspHash> script_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> m_files = {{"/index.html", "<html>"}, {"/inject.js", "js"},
                                                {"/a b.css", "css"},       {"/img/x.PNG", "png"},
                                                {"/data.bin", "bin"},      {"/noext", "plain"}};
};

// A page-channel call is judged by the sending document's address the engine reports, never by what
// the message carries, and then answered exactly as the same bridge request would be.
TEST_F(BridgeRouting, PageChannelCallsAreJudgedByTheSendingDocument) {
  struct Case {
    std::string source;
    std::string message;
    int status;
    std::string body;
  };
  const std::string call = "zarn-invoke\n7\nrun\n{\"name\":\"Fire\"}";
  const std::vector<Case> cases = {
      {"https://alerts.corlith.example/ha/list?x=1#y", call, 200, "null"},
      {"https://Alerts.Corlith.Example:443/ha", call, 200, "null"},
      {"https://user:pw@alerts.corlith.example/ha", call, 200, "null"},
      {"https://elsewhere.example/ha", call, 400, "Command run not allowed by ACL"},
      {"https://alerts.corlith.example.elsewhere.example/", call, 400, "Command run not allowed by ACL"},
      {"https://alerts.corlith.example:8443/ha", call, 400, "Command run not allowed by ACL"},
      {"http://alerts.corlith.example/ha", call, 400, "Command run not allowed by ACL"},
      // Documents without an http(s) origin send none, and are refused as such a request is.
      {"about:blank", call, 400, "missing Origin header"},
      {"data:text/html,<p>x", call, 400, "missing Origin header"},
      {"zarn-invoke", call, 400, "missing Origin header"},
      {"https://alerts.corlith.example/ha", "zarn-invoke\n8\nfac%3Aa\n", 200, "null"},
      {"https://alerts.corlith.example/ha", "zarn-invoke\n9\nrun\n{", 400, ""},
      {"https://alerts.corlith.example/ha", "zarn-invoke\n10\nrun\n" + std::string(zarn::kMaxBridgeBodySize + 1, ' '),
       413, "the arguments of command run exceed the limit of 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto page = zarn::page_command(c.message, c.source, "ipc://localhost");
    ASSERT_TRUE(page) << c.source;
    // The number the bridge request names the same call by, so the host carries it out once.
    EXPECT_EQ(page->request.header("Zarn-Call"), std::to_string(page->id)) << c.source;
    const auto response = route(page->request);
    EXPECT_EQ(response.status, c.status) << c.source;
    if (!c.body.empty()) {
      EXPECT_EQ(text(response.body), c.body) << c.source;
    }
    const auto answer = json::parse(zarn::page_command_answer(page->id, response));
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer["body"], text(response.body));
  }
  // Only the calls from the alert page's origin reached a handler.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::get<json>(calls[0].body), (json{{"name", "Fire"}}));
  EXPECT_EQ(calls[3].command, "fac:a");
  EXPECT_EQ(json::parse(zarn::page_command_answer(7, zarn::HttpResponse{})), (json{{"zarn-invoke", 7}, {"status", 200}, {"body", ""}}));

  // What is not a well-formed call is no call at all.
  for (const std::string message : {"", "zarn-invoke", "zarn-invoke\n1\nrun", "zarn-invoke\n\nrun\n{}",
                                    "zarn-invoke\n-1\nrun\n{}", "zarn-invoke\n1\n\n{}", "zarn-invoke\n1\nrun?x\n{}",
                                    "zarn-invoke\n1\na/b\n{}", "zarn-invokes\n1\nrun\n{}", "run\n{}",
                                    "zarn-invoke\n1234567890123456\nrun\n{}"}) {
    EXPECT_FALSE(zarn::page_command(message, "https://alerts.corlith.example/ha", "ipc://localhost")) << message;
  }
}

TEST(ServeAsset, ServesKeysWithTypesByExtension) {
  const MapAssets assets;
  struct Case {
    const char* url;
    int status;
    const char* type;
    const char* body;
  };
  for (const Case& c : {Case{"zarn://localhost/", 200, "text/html; charset=utf-8", "<html>"},
                        Case{"zarn://localhost", 200, "text/html; charset=utf-8", "<html>"},
                        Case{"zarn://localhost/?x=1#y", 200, "text/html; charset=utf-8", "<html>"},
                        Case{"zarn://localhost/index.html", 200, "text/html; charset=utf-8", "<html>"},
                        Case{"zarn://localhost/inject.js?v=2", 200, "text/javascript; charset=utf-8", "js"},
                        Case{"zarn://localhost/a%20b.css", 200, "text/css; charset=utf-8", "css"},
                        Case{"zarn://localhost/img/x.PNG", 200, "image/png", "png"},
                        Case{"zarn://localhost/data.bin", 200, "application/octet-stream", "bin"},
                        Case{"zarn://localhost/noext", 200, "application/octet-stream", "plain"},
                        Case{"zarn://localhost/Index.html", 404, "text/plain; charset=utf-8", nullptr},
                        Case{"zarn://localhost/missing.js", 404, "text/plain; charset=utf-8", nullptr},
                        Case{"zarn://localhost/%zz", 400, "text/plain; charset=utf-8", nullptr}}) {
    const auto response = zarn::serve_asset(assets, zarn::HttpRequest{"GET", c.url, {}, {}});
    EXPECT_EQ(response.status, c.status) << c.url;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.url;
    if (c.body != nullptr) {
      EXPECT_EQ(text(response.body), c.body) << c.url;
    }
  }
}

TEST(ServeAsset, HeadHasNoBodyAndOtherMethodsAreRefused) {
  const MapAssets assets;
  const auto head = zarn::serve_asset(assets, zarn::HttpRequest{"HEAD", "zarn://localhost/", {}, {}});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(header(head, "Content-Length"), "6");
  const auto post = zarn::serve_asset(assets, zarn::HttpRequest{"POST", "zarn://localhost/", {}, {}});
  EXPECT_EQ(post.status, 405);
  EXPECT_FALSE(header(post, "Content-Security-Policy").has_value());
}

// A page of the application's own origin may call every command, so nothing a request carries may
// become text of such a page: a path or method echoed into an answer would let any frame write one.
TEST(ServeAsset, AnswersNeverEchoTheRequest) {
  const MapAssets assets;
  for (const char* url : {"zarn://localhost/ha%0AForged%20name%0AGeo:%201,1", "zarn://localhost/%3Cscript%3E",
                          "zarn://localhost/missing.js?Geo:%201", "zarn://localhost/%C0"}) {
    const auto response = zarn::serve_asset(assets, zarn::HttpRequest{"GET", url, {}, {}});
    EXPECT_EQ(response.status, 404) << url;
    EXPECT_EQ(text(response.body), "not found") << url;
  }
  const auto method = zarn::serve_asset(assets, zarn::HttpRequest{"Geo:<b>", "zarn://localhost/", {}, {}});
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(text(method.body), "method not allowed");
}

TEST(ScriptApi, CarriesTheBridgeBaseAndTheOpenerCommands) {
  const std::string core = zarn::core_script_api("ipc://localhost");
  EXPECT_NE(core.find("var base = \"ipc://localhost\";"), std::string::npos);
  EXPECT_NE(core.find("'__ZARN__'"), std::string::npos);
  EXPECT_NE(core.find("var tag = \"zarn-invoke\";"), std::string::npos);
  // A base with quotes cannot break out of its string literal.
  const std::string hostile = zarn::core_script_api("x\";alert(1);//\u2028");
  EXPECT_NE(hostile.find(R"(var base = "x\";alert(1);//\u2028";)"), std::string::npos);
  const std::string opener = zarn::opener_script_api();
  for (const char* command : {"'opener:open_url'", "'opener:open_path'", "'opener:reveal_item_in_dir'"}) {
    EXPECT_NE(opener.find(command), std::string::npos) << command;
  }
}

}  // namespace
