// A call that comes by two roads (the bridge request and the page channel) is carried out once.

#include "browser_host/call_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zarn/command_bridge.hpp"

namespace browser_host {
namespace {

zarn::HttpRequest call(std::string origin, std::string number) {
  zarn::HttpRequest request{"POST", "ipc://localhost/alert_detected", {}, {}};
  if (!origin.empty()) request.headers.emplace_back("Origin", std::move(origin));
  if (!number.empty()) request.headers.emplace_back(std::string(zarn::kCallHeader), std::move(number));
  return request;
}

constexpr const char* kAlerts = "https://alerts.corlith.example";

struct Ledger : ::testing::Test {
  CallLedger ledger;
  int runs = 0;
  // The handler's responder while it has not answered yet.
  SchemeResponder held;
  bool answer_at_once = true;
  std::vector<int> answers;

  void deliver(const zarn::HttpRequest& request) {
    ledger.deliver(
        request,
        [this](zarn::HttpRequest, SchemeResponder respond) {
          ++runs;
          if (answer_at_once) {
            respond(zarn::HttpResponse{200, "OK", {}, {}});
          } else {
            held = std::move(respond);
          }
        },
        [this](zarn::HttpResponse response) { answers.push_back(response.status); });
  }
};

TEST_F(Ledger, OneCallByBothRoadsRunsOnceAndBothHearItsAnswer) {
  deliver(call(kAlerts, "281474976710655"));
  deliver(call(kAlerts, "281474976710655"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(answers, (std::vector<int>{200, 200}));
}

TEST_F(Ledger, ASecondDeliveryWhileTheFirstRunsWaitsForItsAnswer) {
  answer_at_once = false;
  deliver(call(kAlerts, "7"));
  deliver(call(kAlerts, "7"));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(answers.empty());
  // The handler answers from another thread, as a command may.
  std::thread([responder = std::move(held)] { responder(zarn::HttpResponse{404, "Not Found", {}, {}}); }).join();
  EXPECT_EQ(answers, (std::vector<int>{404, 404}));
}

TEST_F(Ledger, AHandlerThatDropsItsResponderAnswersEveryDeliveryWithA500) {
  answer_at_once = false;
  deliver(call(kAlerts, "7"));
  deliver(call(kAlerts, "7"));
  held = nullptr;
  EXPECT_EQ(answers, (std::vector<int>{500, 500}));
}

// Another origin's call with the same number is another call: a frame of another site can never
// claim the alert page's numbers. Calls without a number, or from no origin, run every time.
TEST_F(Ledger, CallsAreKnownByOriginAndNumber) {
  deliver(call(kAlerts, "7"));
  deliver(call("https://elsewhere.example", "7"));
  deliver(call(kAlerts, "8"));
  deliver(call(kAlerts, ""));
  deliver(call(kAlerts, ""));
  deliver(call("", "9"));
  deliver(call("", "9"));
  EXPECT_EQ(runs, 7);
}

TEST_F(Ledger, OnlyTheLatestCallsAreRemembered) {
  for (std::size_t i = 0; i <= CallLedger::kRemembered; ++i) deliver(call(kAlerts, std::to_string(i)));
  deliver(call(kAlerts, std::to_string(CallLedger::kRemembered)));
  EXPECT_EQ(runs, static_cast<int>(CallLedger::kRemembered) + 1);
  deliver(call(kAlerts, "0"));
  EXPECT_EQ(runs, static_cast<int>(CallLedger::kRemembered) + 2);
}

}  // namespace
}  // namespace browser_host
