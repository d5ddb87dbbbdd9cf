#include <gtest/gtest.h>

#include "zarn/server_watch.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zarn::LoadFailure;
using zarn::RecoveryClock;
using zarn::ServerRequest;
using zarn::ServerWatch;

const RecoveryClock::time_point t0 = RecoveryClock::time_point{} + std::chrono::hours(1);

// The spread after a return is half its longest, so each schedule below is exact.
ServerWatch make_watch() { return ServerWatch(t0, [] { return 0.5; }); }

TEST(ServerWatch, RequestsThatSucceedNeedNoRequestOfTheHostsOwn) {
  auto watch = make_watch();
  for (int s = 2; s <= 600; s += 2) {
    watch.succeeded(t0 + seconds(s));
    ASSERT_EQ(watch.ask_due(), t0 + seconds(s + 30));
  }
  EXPECT_TRUE(watch.answers());
  EXPECT_EQ(watch.reload_due(), std::nullopt);
}

// A page that holds a socket makes no requests: one of the host's own every 30 s, never more.
TEST(ServerWatch, ThirtySecondsWithoutASuccessAskTheServerAtMostEvery30s) {
  auto watch = make_watch();
  EXPECT_EQ(watch.next_deadline(), t0 + seconds(30));
  watch.asked(t0 + seconds(30));
  EXPECT_EQ(watch.ask_due(), std::nullopt);
  watch.succeeded(t0 + seconds(30));
  EXPECT_EQ(watch.ask_due(), t0 + seconds(60));
  // A failed request of the page makes an ask due at once, but not sooner than 30 s after the last.
  watch.failed(LoadFailure::Refused, 0, ServerRequest::Page, t0 + seconds(40));
  EXPECT_TRUE(watch.answers());
  EXPECT_EQ(watch.ask_due(), t0 + seconds(60));
  watch.asked(t0 + seconds(60));
  watch.succeeded(t0 + seconds(60));
  watch.failed(LoadFailure::Refused, 0, ServerRequest::Page, t0 + seconds(100));
  EXPECT_EQ(watch.ask_due(), t0 + seconds(100));
}

TEST(ServerWatch, ARefusedConnectionIsNotWatchingWithThePlainReason) {
  struct Case {
    LoadFailure failure;
    int status;
    const char* reason;
  };
  for (const Case& c : {Case{LoadFailure::Refused, 0, "The alert server does not answer (connection refused)"},
                        Case{LoadFailure::NameNotResolved, 0, "The alert server does not answer (name not found)"},
                        Case{LoadFailure::Tls, 0,
                             "The alert server does not answer (its certificate could not be verified)"},
                        Case{LoadFailure::ServerError, 502, "The alert server does not answer (HTTP 502)"}}) {
    auto watch = make_watch();
    watch.asked(t0 + seconds(30));
    watch.failed(c.failure, c.status, ServerRequest::Own, t0 + seconds(30));
    EXPECT_FALSE(watch.answers()) << c.reason;
    EXPECT_EQ(watch.reason(), c.reason);
    // Asked again every 5 s while it does not answer, and nothing is loaded into an error.
    EXPECT_EQ(watch.ask_due(), t0 + seconds(35));
    EXPECT_EQ(watch.reload_due(), std::nullopt);
  }
}

TEST(ServerWatch, AnAskWithoutAnyOutcomeIsASilenceToo) {
  auto watch = make_watch();
  watch.asked(t0 + seconds(30));
  EXPECT_EQ(watch.next_deadline(), t0 + seconds(40));
  watch.on_time(t0 + seconds(39));
  EXPECT_TRUE(watch.answers());
  watch.on_time(t0 + seconds(40));
  EXPECT_FALSE(watch.answers());
  EXPECT_EQ(watch.reason(), "The alert server does not answer (no answer in time)");
}

TEST(ServerWatch, TheReturnOfTheServerLoadsThePageAfreshSpreadAndNeverIntoAnError) {
  auto watch = make_watch();
  watch.asked(t0 + seconds(30));
  watch.failed(LoadFailure::Refused, 0, ServerRequest::Own, t0 + seconds(30));
  watch.asked(t0 + seconds(40));
  watch.succeeded(t0 + seconds(40));
  // Still not watching: the page's own feed may have died with the server.
  EXPECT_FALSE(watch.answers());
  EXPECT_EQ(watch.reload_due(), t0 + seconds(40) + milliseconds(2500));
  EXPECT_EQ(watch.ask_due(), std::nullopt);
  // The server went again before the reload: no reload until it answers once more.
  watch.failed(LoadFailure::Refused, 0, ServerRequest::Page, t0 + seconds(41));
  EXPECT_EQ(watch.reload_due(), std::nullopt);
  EXPECT_EQ(watch.ask_due(), t0 + seconds(45));
  watch.succeeded(t0 + seconds(45));
  EXPECT_EQ(watch.reload_due(), t0 + seconds(45) + milliseconds(2500));
  watch.page_loaded(t0 + seconds(48));
  EXPECT_TRUE(watch.answers());
  EXPECT_EQ(watch.reason(), "");
  EXPECT_EQ(watch.ask_due(), t0 + seconds(78));
}

TEST(ServerWatch, APersonTypingKeepsThePageForAQuietMinute) {
  auto watch = make_watch();
  watch.asked(t0 + seconds(30));
  watch.failed(LoadFailure::Refused, 0, ServerRequest::Own, t0 + seconds(30));
  watch.user_input(t0 + seconds(35));
  watch.succeeded(t0 + seconds(40));
  EXPECT_EQ(watch.reload_due(), t0 + seconds(95) + milliseconds(2500));
  watch.user_input(t0 + seconds(90));
  EXPECT_EQ(watch.reload_due(), t0 + seconds(150) + milliseconds(2500));
}

TEST(ServerWatch, TheSpreadStaysWithinFiveSeconds) {
  EXPECT_EQ(zarn::heal_spread(0.0), milliseconds(0));
  EXPECT_EQ(zarn::heal_spread(1.0), milliseconds(5000));
  EXPECT_EQ(zarn::heal_spread(-3.0), milliseconds(0));
  EXPECT_EQ(zarn::heal_spread(7.0), milliseconds(5000));
}

}  // namespace
