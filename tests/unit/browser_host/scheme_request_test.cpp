// The one pipeline every host-scheme request goes through, against a stand-in engine.

#include "browser_host/scheme_request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zarn/command_bridge.hpp"

namespace browser_host {
namespace {

zarn::HttpResponse answer(int status) { return zarn::HttpResponse{status, "Reason", {}, {}}; }

zarn::HttpRequest post() { return zarn::HttpRequest{"POST", "ipc://localhost/alert_detected", {{"Origin", "zarn://localhost"}}, {}}; }

// A stand-in engine for one request: the body it would read, and every answer it was handed.
struct Engine {
  std::optional<std::vector<std::uint8_t>> body = std::vector<std::uint8_t>{'{', '}'};
  bool read_at_once = true;
  std::vector<std::size_t> reads;  // the limits asked for
  BodyRead held;  // a read still under way
  std::vector<int> sent;

  SchemeExchange exchange() {
    return SchemeExchange{[this](std::size_t limit, BodyRead done) {
                            reads.push_back(limit);
                            if (read_at_once) {
                              done(body);
                            } else {
                              held = std::move(done);
                            }
                          },
                          [this](zarn::HttpResponse response) { sent.push_back(response.status); }};
  }
};

struct Seen {
  int calls = 0;
  std::vector<std::uint8_t> body;
};

HostScheme scheme(RequestBody body, SchemeHandler handler, SchemeScreen screen = nullptr) {
  return HostScheme{"ipc", std::move(handler), SchemeNavigation::Refused, body, std::move(screen)};
}

SchemeHandler answering(Seen& seen, int status) {
  return [&seen, status](zarn::HttpRequest request, SchemeResponder respond) {
    ++seen.calls;
    seen.body = request.body;
    respond(answer(status));
  };
}

TEST(SchemeRequest, ARefusedRequestIsAnsweredWithoutReadingItsBody) {
  Engine engine;
  Seen seen;
  serve_scheme_request(scheme(RequestBody::Read, answering(seen, 200),
                              [](const zarn::HttpRequest&) { return std::optional(answer(403)); }),
                       post(), engine.exchange());
  EXPECT_TRUE(engine.reads.empty());
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(engine.sent, std::vector<int>{403});
}

TEST(SchemeRequest, ABodyIsReadOnlyWhenTheSchemeWantsIt) {
  Engine engine;
  Seen seen;
  serve_scheme_request(scheme(RequestBody::Ignored, answering(seen, 200)), post(), engine.exchange());
  EXPECT_TRUE(engine.reads.empty());
  EXPECT_TRUE(seen.body.empty());
  EXPECT_EQ(engine.sent, std::vector<int>{200});
}

TEST(SchemeRequest, TheHandlerGetsTheBodyOnceItIsRead) {
  Engine engine;
  engine.read_at_once = false;
  Seen seen;
  serve_scheme_request(scheme(RequestBody::Read, answering(seen, 200),
                              [](const zarn::HttpRequest&) { return std::optional<zarn::HttpResponse>(); }),
                       post(), engine.exchange());
  // One byte past the bound, so the handler tells an oversized body from a full one.
  EXPECT_EQ(engine.reads, std::vector<std::size_t>{zarn::kMaxBridgeBodySize + 1});
  EXPECT_EQ(seen.calls, 0);
  engine.held(std::vector<std::uint8_t>{'[', ']'});
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.body, (std::vector<std::uint8_t>{'[', ']'}));
  EXPECT_EQ(engine.sent, std::vector<int>{200});
}

TEST(SchemeRequest, AnUnreadableBodyNeverReachesTheHandler) {
  Engine engine;
  engine.body.reset();
  Seen seen;
  serve_scheme_request(scheme(RequestBody::Read, answering(seen, 200)), post(), engine.exchange());
  EXPECT_EQ(seen.calls, 0);
  EXPECT_EQ(engine.sent, std::vector<int>{zarn::unreadable_body_response().status});
}

// However the handler ends, the engine hears exactly one answer.
struct HandlerCase {
  const char* name;
  SchemeHandler handler;
  std::vector<int> sent;
};

class Answers : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(Answers, AreGivenExactlyOnce) {
  for (const RequestBody body : {RequestBody::Ignored, RequestBody::Read}) {
    Engine engine;
    serve_scheme_request(scheme(body, GetParam().handler), post(), engine.exchange());
    EXPECT_EQ(engine.sent, GetParam().sent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SchemeRequest, Answers,
    ::testing::Values(
        HandlerCase{"Answered", [](zarn::HttpRequest, SchemeResponder respond) { respond(answer(200)); }, {200}},
        HandlerCase{"AnsweredTwice",
                    [](zarn::HttpRequest, SchemeResponder respond) {
                      respond(answer(200));
                      respond(answer(404));
                    },
                    {200}},
        HandlerCase{"ResponderDropped", [](zarn::HttpRequest, SchemeResponder) {}, {500}},
        HandlerCase{"Threw", [](zarn::HttpRequest, SchemeResponder) { throw std::runtime_error("broken"); }, {500}},
        HandlerCase{"AnsweredThenThrew",
                    [](zarn::HttpRequest, SchemeResponder respond) {
                      respond(answer(200));
                      throw std::runtime_error("broken");
                    },
                    {200}},
        HandlerCase{"AnsweredFromAnotherThread",
                    [](zarn::HttpRequest, SchemeResponder respond) {
                      std::thread([respond] { respond(answer(201)); }).join();
                      respond(answer(202));
                    },
                    {201}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SchemeRequest, AScreenThatThrowsRefusesTheRequest) {
  Engine engine;
  Seen seen;
  serve_scheme_request(scheme(RequestBody::Read, answering(seen, 200),
                              [](const zarn::HttpRequest&) -> std::optional<zarn::HttpResponse> {
                                throw std::runtime_error("broken");
                              }),
                       post(), engine.exchange());
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(engine.reads.empty());
  EXPECT_EQ(engine.sent, std::vector<int>{500});
}

TEST(SchemeRequest, AnAnswerHeldPastTheRequestIsStillTheOnlyOne) {
  Engine engine;
  SchemeResponder kept;
  serve_scheme_request(scheme(RequestBody::Ignored, [&](zarn::HttpRequest, SchemeResponder respond) { kept = respond; }),
                       post(), engine.exchange());
  EXPECT_TRUE(engine.sent.empty());
  kept(answer(204));
  kept = nullptr;
  EXPECT_EQ(engine.sent, std::vector<int>{204});
}

}  // namespace
}  // namespace browser_host
