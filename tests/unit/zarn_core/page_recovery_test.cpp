#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zarn/page_recovery.hpp"
#include "zarn/url.hpp"

namespace {

using std::chrono::milliseconds;
using zarn::Connection;
using zarn::DocumentFrame;
using zarn::LoadFailure;
using zarn::PageRecovery;

TEST(RetryDelay, BacksOffFromTwoSecondsToThirtyOverTheWholeUpperHalfOfEachStep) {
  struct Case {
    unsigned attempt;
    double jitter;
    long long expected_ms;
  };
  for (const Case& c : {Case{0, 0.0, 2000}, Case{1, 0.0, 4000}, Case{2, 0.0, 8000}, Case{3, 0.0, 16000},
                        Case{4, 0.0, 30000}, Case{5, 0.0, 30000}, Case{1000, 0.0, 30000},
                        Case{0, 1.0, 1000}, Case{0, 0.5, 1500}, Case{3, 1.0, 8000}, Case{4, 1.0, 15000},
                        Case{4, 0.5, 22500},
                        // Out-of-range jitter is clamped: never longer than the cap, never shorter than half.
                        Case{4, -3.0, 30000}, Case{0, 7.0, 1000}}) {
    EXPECT_EQ(zarn::retry_delay(c.attempt, c.jitter), milliseconds(c.expected_ms))
        << "attempt " << c.attempt << " jitter " << c.jitter;
  }
}

TEST(NetworkBackDelay, SpreadsOverFiveSeconds) {
  for (const auto& [jitter, expected_ms] : {std::pair{0.0, 0LL}, std::pair{0.5, 2500LL}, std::pair{1.0, 5000LL},
                                            std::pair{-1.0, 0LL}, std::pair{9.0, 5000LL}}) {
    EXPECT_EQ(zarn::network_back_delay(jitter), milliseconds(expected_ms)) << "jitter " << jitter;
  }
}

// Records what the policy asks the host to do.
struct Host {
  std::vector<std::string> done;
  std::vector<zarn::NotConnectedNotice> notices;
  std::vector<Connection> connections;
  std::vector<std::string> reasons;
  std::vector<std::string> log;

  zarn::RecoveryActions actions() {
    return {[this](const zarn::NotConnectedNotice& n) {
              notices.push_back(n);
              done.push_back("show");
            },
            [this] { done.push_back("load"); }, [this] { done.push_back("restart"); },
            [this](Connection c, std::string_view reason) {
              connections.push_back(c);
              reasons.emplace_back(reason);
            },
            [this](std::string_view line) { log.emplace_back(line); }};
  }
};

struct RecoveryTest : ::testing::Test {
  Host host;
  zarn::RecoveryClock::time_point t0{};
  PageRecovery policy{{"alerts.example:8443",
                       [](std::string_view url) { return url.find("/ha") != std::string_view::npos; },
                       [] { return 0.0; },
                       "/not-connected.html"},
                      host.actions()};

  zarn::RecoveryClock::time_point at(long long ms) const { return t0 + milliseconds(ms); }
};

TEST_F(RecoveryTest, RetriesAFailedLoadWithBackOffUntilThePageIsThere) {
  policy.load_failed(LoadFailure::Refused, "Connection refused", at(0));
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].server, "alerts.example:8443");
  EXPECT_EQ(host.notices[0].retry_in, milliseconds(2000));
  EXPECT_EQ(policy.connection(), Connection::Retrying);
  EXPECT_EQ(policy.next_deadline(), at(2000));

  policy.on_time(at(1999));
  EXPECT_EQ(host.done, (std::vector<std::string>{"show"}));
  policy.on_time(at(2000));
  EXPECT_EQ(host.done, (std::vector<std::string>{"show", "load"}));
  EXPECT_FALSE(policy.next_deadline());

  policy.document_response(DocumentFrame::Top, "https://alerts.example:8443/ha", 502, at(2100));
  EXPECT_EQ(host.notices.back().retry_in, milliseconds(4000));
  EXPECT_EQ(host.notices.back().reason, "The server answered with an error (HTTP 502).");
  policy.on_time(at(6100));

  // The watched frame answering means the page is there: the back-off starts over.
  policy.document_response(DocumentFrame::Sub, "https://alerts.example:8443/ha", 200, at(6200));
  EXPECT_EQ(policy.connection(), Connection::Connected);
  // The host hears each new reason within the outage (the system log names the latest), then the end.
  EXPECT_EQ(host.connections,
            (std::vector<Connection>{Connection::Retrying, Connection::Retrying, Connection::Connected}));
  EXPECT_EQ(host.reasons, (std::vector<std::string>{"The server refused the connection. It may be starting or restarting.",
                                                    "The server answered with an error (HTTP 502).", ""}));
  policy.load_failed(LoadFailure::Tls, "", at(9000));
  EXPECT_EQ(host.notices.back().retry_in, milliseconds(2000));
  EXPECT_EQ(host.log.size(), 3u);
}

// A browser that cannot start is reported as such, on the same back-off; once it is there, a failure
// of its load is the server's again.
TEST_F(RecoveryTest, ABrowserThatCannotStartIsNoBrowserAndTheNextTrysFailureIsTheServersAgain) {
  policy.load_failed(LoadFailure::Browser, "WebView2: creating the environment failed with HRESULT 0x80004005", at(0));
  EXPECT_EQ(policy.connection(), Connection::NoBrowser);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0],
            "not watching: The embedded browser could not be started (WebView2: creating the environment failed "
            "with HRESULT 0x80004005). The alert server is not at fault. Retrying in 2.0 s.");
  EXPECT_EQ(policy.next_deadline(), at(2000));

  policy.on_time(at(2000));
  EXPECT_EQ(host.done, (std::vector<std::string>{"show", "load"}));
  policy.load_failed(LoadFailure::Refused, "Connection refused", at(2100));
  EXPECT_EQ(policy.connection(), Connection::Retrying);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_TRUE(host.log[1].starts_with("not connected to the alert server: The server refused the connection."))
      << host.log[1];
  EXPECT_EQ(host.notices.back().retry_in, milliseconds(4000));

  policy.on_time(at(6100));
  policy.document_response(DocumentFrame::Top, "https://alerts.example:8443/ha", 200, at(6200));
  EXPECT_EQ(host.connections,
            (std::vector<Connection>{Connection::NoBrowser, Connection::Retrying, Connection::Connected}));
  EXPECT_EQ(host.reasons.front(),
            "The embedded browser could not be started (WebView2: creating the environment failed with HRESULT "
            "0x80004005). The alert server is not at fault.");
}

TEST_F(RecoveryTest, IgnoresAnswersThatSayNothingAboutTheWatchedPage) {
  // Our own page, an unwatched frame's 5xx, and a second failure while a retry is already due.
  policy.document_response(DocumentFrame::Top, "zarn://localhost/not-connected.html", 200, at(0));
  policy.document_response(DocumentFrame::Sub, "https://widgets.example/box", 503, at(0));
  EXPECT_TRUE(host.done.empty());
  policy.load_failed(LoadFailure::Refused, "", at(0));
  policy.load_failed(LoadFailure::Other, "cancelled", at(10));
  EXPECT_EQ(host.done, (std::vector<std::string>{"show"}));
  // A 4xx is the server's own answer, not a reason to retry.
  policy.document_response(DocumentFrame::Top, "https://alerts.example:8443/login", 404, at(20));
  EXPECT_EQ(policy.connection(), Connection::Connected);
  EXPECT_FALSE(policy.next_deadline());
}

TEST_F(RecoveryTest, RetriesAtOnceWhenTheNetworkComesBack) {
  policy.network_available(at(0));
  EXPECT_TRUE(host.done.empty());
  policy.load_failed(LoadFailure::NameNotResolved, "", at(0));
  policy.network_available(at(500));
  EXPECT_EQ(host.done, (std::vector<std::string>{"show", "load"}));
  EXPECT_FALSE(policy.next_deadline());
}

// Every desk of a site hears the network come back at the same moment: each waits its own share of
// five seconds, drawn from the injected random source, unless its retry is due sooner anyway.
TEST(NetworkBack, TheRetryWaitsARandomShareOfFiveSeconds) {
  struct Case {
    double jitter;
    long long network_back_ms;
    long long load_ms;
  };
  // The first retry is due at 2000 ms (the first of the draws below is the retry's own).
  for (const Case& c : {Case{0.6, 1000, 2000}, Case{0.6, 100, 2000}, Case{0.1, 1000, 1500}}) {
    Host host;
    std::vector<double> draws{0.0, c.jitter};
    std::size_t next = 0;
    PageRecovery policy{{"alerts.example", {}, [&] { return draws.at(next++); }, "/not-connected.html"},
                        host.actions()};
    const zarn::RecoveryClock::time_point t0{};
    policy.load_failed(LoadFailure::NameNotResolved, "", t0);
    policy.network_available(t0 + milliseconds(c.network_back_ms));
    ASSERT_TRUE(policy.next_deadline());
    EXPECT_EQ(*policy.next_deadline(), t0 + milliseconds(c.load_ms))
        << "jitter " << c.jitter << ", network back at " << c.network_back_ms << " ms";
    EXPECT_EQ(host.done, std::vector<std::string>{"show"});
    policy.on_time(*policy.next_deadline());
    EXPECT_EQ(host.done, (std::vector<std::string>{"show", "load"}));
  }
}

TEST_F(RecoveryTest, RestartsAPageThatStaysUnresponsiveForTenSeconds) {
  policy.responsiveness(false, at(0));
  policy.responsiveness(true, at(9000));
  policy.on_time(at(10000));
  EXPECT_TRUE(host.done.empty());

  policy.responsiveness(false, at(20000));
  policy.responsiveness(false, at(25000));  // still the same hang
  EXPECT_EQ(policy.next_deadline(), at(30000));
  policy.on_time(at(30000));
  EXPECT_EQ(host.done, (std::vector<std::string>{"restart"}));
  EXPECT_EQ(policy.connection(), Connection::Retrying);
  policy.document_response(DocumentFrame::Sub, "https://alerts.example:8443/ha", 200, at(31000));
  EXPECT_EQ(policy.connection(), Connection::Connected);
}

TEST_F(RecoveryTest, ReloadsOneSecondAfterACrash) {
  policy.web_process_crashed(at(0));
  EXPECT_EQ(policy.connection(), Connection::Retrying);
  policy.on_time(at(999));
  EXPECT_TRUE(host.done.empty());
  policy.on_time(at(1000));
  EXPECT_EQ(host.done, (std::vector<std::string>{"load"}));
}

TEST(NotConnectedScript, PassesTextsAsDataNeverAsCode) {
  const std::string script =
      zarn::not_connected_script({"host:1", "</script><b>\"x\"</b>'); alert(1); ('\n", milliseconds(2000)});
  EXPECT_EQ(script,
            "typeof window.showNotConnected === 'function' && window.showNotConnected("
            "{\"reason\":\"</script><b>\\\"x\\\"</b>'); alert(1); ('\\n\",\"retryInMs\":2000,\"server\":\"host:1\"});");
}

// The server as the not-connected page names it: as written, never with a password.
TEST(WrittenAuthority, IsHostAndPortAsWrittenWithoutCredentials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://alerts.corlith.example/ha", "alerts.corlith.example"},
      {"https://localhost:48443/ha?x=1", "localhost:48443"},
      {"https://Alerts.Example:443#top", "Alerts.Example:443"},
      {"https://user:secret@alerts.example:8443/ha", "alerts.example:8443"},
  };
  for (const auto& [text, written] : cases) {
    auto url = zarn::Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(zarn::written_authority(url.value()), written) << text;
  }
}

}  // namespace
