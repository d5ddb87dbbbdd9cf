// The page policy against a stand-in engine: each rule the engine hosts share, on a clock of the
// test's own.

#include "browser_host/page_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fake_page.hpp"
#include "zarn/monitor_watch.hpp"
#include "zarn/top_level_watch.hpp"

namespace browser_host {
namespace {

using namespace std::chrono_literals;
using testing::FakePage;
using zarn::Connection;
using zarn::DocumentFrame;
using zarn::LoadFailure;

constexpr const char* kStart = "https://alerts.corlith.example/ha";
constexpr const char* kOwnPage = "zarn://localhost/offline.html";
const std::string kLoadStart = std::string("load ") + kStart;
const std::string kLoadOwnPage = std::string("load ") + kOwnPage;
// What the probe brings back from a page whose monitor in the watched frame polls.
constexpr const char* kPolling = R"({"polled":["https://alerts.corlith.example/PinPoint/tessaly.html"],"frames":1,"signIn":false})";

struct Logged {
  PageLog topic;
  std::string line;
};

class PageHostTest : public ::testing::Test {
 protected:
  BrowserSettings plain() {
    BrowserSettings settings;
    settings.url = kStart;
    settings.schemes.push_back({"zarn", nullptr, SchemeNavigation::HostOnly, RequestBody::Ignored, nullptr});
    settings.schemes.push_back({"ipc", nullptr, SchemeNavigation::Refused, RequestBody::Read, nullptr});
    settings.callbacks.connection = [this](Connection connection, std::string_view) {
      connections.push_back(connection);
    };
    settings.callbacks.log = [this](PageLog topic, std::string_view line) { lines.push_back({topic, std::string(line)}); };
    settings.callbacks.navigation = [this](std::string_view url) {
      asked.emplace_back(url);
      return refuse_navigations ? Navigation::Cancel : Navigation::Allow;
    };
    settings.callbacks.load = [this](LoadEvent event, std::string_view url) {
      loads.push_back((event == LoadEvent::Started ? "started " : "finished ") + std::string(url));
    };
    settings.callbacks.closed = [this] { closed = true; };
    return settings;
  }

  BrowserSettings recovering() {
    BrowserSettings settings = plain();
    settings.recovery = zarn::RecoveryOptions{
        "alerts.corlith.example",
        [](std::string_view url) {
          return url.starts_with("https://alerts.corlith.example/") && url.find("/PinPoint/tessaly.html") != std::string_view::npos;
        },
        [] { return 0.0; },
        "/offline.html"};
    return settings;
  }

  void create(BrowserSettings settings) {
    if (page.probe_result.empty()) page.probe_result = kPolling;
    m_settings = std::move(settings);
    host = std::make_unique<PageHost>(m_settings, page);
    host->load_start();
  }

  // The start page, loaded and answered.
  void start_page_there() {
    host->load_started();
    host->document_response(DocumentFrame::Top, kStart, 200);
    host->committed(kStart);
    host->finished(kStart);
  }

  bool logged(std::string_view part) const {
    for (const auto& line : lines) {
      if (line.line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  FakePage page;
  std::unique_ptr<PageHost> host;
  std::vector<Connection> connections;
  std::vector<Logged> lines;
  std::vector<std::string> asked;
  std::vector<std::string> loads;
  bool refuse_navigations = false;
  bool closed = false;

 private:
  BrowserSettings m_settings;
};

// --- Own pages only when the host loads them ---------------------------------------------------

struct DocumentCase {
  const char* name;
  const char* url;
  bool host_loaded_it;  // the host's own load of that very address came first
  Navigation expected;
};

class OwnDocuments : public PageHostTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(OwnDocuments, LoadOnlyAsTheHostsOwnLoad) {
  const DocumentCase& c = GetParam();
  create(plain());
  if (c.host_loaded_it) host->load_own_page(std::string(c.url).substr(std::string("zarn://localhost").size()));
  EXPECT_EQ(host->document_navigation(c.url), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PageHost, OwnDocuments,
    ::testing::Values(
        DocumentCase{"OwnPageAPageAskedFor", "zarn://localhost/offline.html", false, Navigation::Cancel},
        DocumentCase{"OwnPageTheHostLoads", "zarn://localhost/offline.html", true, Navigation::Allow},
        // The scheme is matched as the engine reads it, whatever its case.
        DocumentCase{"OwnPageInCapitals", "ZARN://localhost/offline.html", false, Navigation::Cancel},
        DocumentCase{"TheBridgeIsNeverADocument", "ipc://localhost/alert_detected", false, Navigation::Cancel},
        DocumentCase{"AnyOtherAddressIsNotTheHostsToRefuse", "https://maps.example/tiles", false, Navigation::Allow}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PageHostTest, TheHostsOwnLoadLetsItsDocumentInOnceAndOnlyThatOne) {
  create(plain());
  host->load_own_page("/offline.html");
  EXPECT_EQ(page.calls.back(), kLoadOwnPage);
  EXPECT_EQ(host->document_navigation("zarn://localhost/index.html"), Navigation::Cancel);
  // An engine that sees the document twice (its navigation, then its request) keeps the load for
  // the second look.
  EXPECT_EQ(host->document_navigation(kOwnPage, OwnLoad::Keep), Navigation::Allow);
  EXPECT_EQ(host->document_navigation(kOwnPage), Navigation::Allow);
  EXPECT_EQ(host->document_navigation(kOwnPage), Navigation::Cancel);
}

TEST_F(PageHostTest, TopLevelNavigationsAskTheProgram) {
  create(plain());
  refuse_navigations = true;
  EXPECT_EQ(host->top_level_navigation("https://elsewhere.example/"), Navigation::Cancel);
  EXPECT_EQ(asked, std::vector<std::string>{"https://elsewhere.example/"});
}

// --- Blank, then the start address ----------------------------------------------------------------

TEST_F(PageHostTest, StartPageComesBackThroughAnEmptyDocument) {
  create(plain());
  page.calls.clear();
  host->load_start_page();
  host->load_start_page();
  // Never from inside the engine's handler that asked.
  EXPECT_TRUE(page.calls.empty());
  page.advance(0ms);
  EXPECT_EQ(page.calls, std::vector<std::string>{"blank"});
  // The start address waits for the empty document.
  page.advance(5s);
  EXPECT_EQ(page.count(kLoadStart), 0);
  host->blank_finished();
  page.advance(0ms);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"blank", kLoadStart}));
  // An empty document the host did not ask for leads nowhere.
  host->blank_finished();
  page.advance(1s);
  EXPECT_EQ(page.count(kLoadStart), 1);
}

TEST_F(PageHostTest, AnEmptyDocumentThatCannotStartLoadsTheStartAddressAtOnce) {
  create(plain());
  page.calls.clear();
  page.blank_starts = false;
  host->load_start_page();
  page.advance(0ms);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"blank", kLoadStart}));
}

// --- The quiet-minute top-level watch --------------------------------------------------------------

struct AwayCase {
  const char* name;
  std::chrono::milliseconds input_after;  // user input this long after the top level went away; <0: none
  bool input_polled;  // the engine reports input only when asked (last_input)
  std::chrono::milliseconds back_after;  // when the start page is due again
};

class TopLevelAway : public PageHostTest, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(TopLevelAway, ComesBackAfterAQuietMinute) {
  const AwayCase& c = GetParam();
  create(plain());
  start_page_there();
  host->committed("https://elsewhere.example/");
  page.calls.clear();
  if (c.input_after >= 0ms) {
    page.advance(c.input_after);
    if (c.input_polled) {
      page.input = page.now();
    } else {
      host->user_input();
    }
  }
  page.advance(c.back_after - std::max(c.input_after, 0ms) - 1ms);
  EXPECT_FALSE(page.called("blank"));
  EXPECT_TRUE(lines.empty());
  page.advance(1ms);
  EXPECT_EQ(page.calls, std::vector<std::string>{"blank"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].topic, PageLog::TopLevel);
  EXPECT_EQ(lines[0].line, zarn::TopLevelWatch::away_line());
}

INSTANTIATE_TEST_SUITE_P(PageHost, TopLevelAway,
                         ::testing::Values(AwayCase{"NobodyTouchesIt", -1ms, false, 60s},
                                           AwayCase{"InputPutsItOff", 30s, false, 90s},
                                           AwayCase{"PolledInputPutsItOff", 30s, true, 90s}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PageHostTest, ATopLevelBackHomeIsLeftAlone) {
  create(plain());
  host->committed("https://elsewhere.example/");
  page.advance(30s);
  host->committed(kStart);
  page.advance(5min);
  EXPECT_FALSE(page.called("blank"));
  EXPECT_TRUE(lines.empty());
}

// --- The responsiveness probe ----------------------------------------------------------------------

TEST_F(PageHostTest, APageThatAnswersItsProbeIsNeverRestarted) {
  create(recovering());
  start_page_there();
  page.advance(5min);
  EXPECT_GE(page.probes, 100);
  EXPECT_EQ(page.count(kLoadStart), 1);
  EXPECT_TRUE(connections.empty());
}

TEST_F(PageHostTest, APageThatStopsAnsweringIsRestartedOnce) {
  create(recovering());
  start_page_there();
  page.answers_probes = false;
  // Asked at 2 s, given up on 3 s later, restarted 10 s after it was asked.
  page.advance(2s + 10s - 1ms);
  EXPECT_EQ(page.count("end web process"), 0);
  page.advance(1ms);
  EXPECT_EQ(page.count("end web process"), 1);
  EXPECT_EQ(page.calls.back(), kLoadStart);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::Retrying});
  EXPECT_TRUE(logged("the page has not responded for 10 s: restarting its web process"));
  // The fresh page answers its own probes: the one the hung page never answered is not held
  // against it.
  page.answers_probes = true;
  ASSERT_FALSE(page.unanswered.empty());
  std::vector<std::function<void(std::string_view)>> fresh(page.unanswered.begin() + 1, page.unanswered.end());
  page.unanswered.clear();
  for (auto& answered : fresh) answered(page.probe_result);
  page.advance(1min);
  EXPECT_EQ(page.count("end web process"), 1);
}

TEST_F(PageHostTest, ACrashDropsTheProbeTheDeadPageNeverAnswered) {
  create(recovering());
  start_page_there();
  page.answers_probes = false;
  page.advance(2s);
  ASSERT_EQ(page.unanswered.size(), 1u);
  page.unanswered.clear();
  page.advance(6s);
  host->web_process_crashed();
  page.answers_probes = true;
  page.advance(1min);
  EXPECT_EQ(page.count("end web process"), 0);
  EXPECT_EQ(page.count(kLoadStart), 2);
}

TEST_F(PageHostTest, WhileTheEngineSaysHungAnsweredProbesDoNotCount) {
  create(recovering());
  start_page_there();
  host->responsiveness_changed(false);
  page.advance(10s);
  EXPECT_EQ(page.count("end web process"), 1);
}

TEST_F(PageHostTest, AHangReportedOnceIsClearedByTheNextAnswer) {
  create(recovering());
  start_page_there();
  host->unresponsive_reported();
  page.advance(1min);
  EXPECT_EQ(page.count("end web process"), 0);
}

TEST_F(PageHostTest, ALateProbeAnswerAfterTheHostWentChangesNothing) {
  create(recovering());
  page.answers_probes = false;
  page.advance(2s);
  ASSERT_EQ(page.unanswered.size(), 1u);
  host.reset();
  page.answer_probes();
}

TEST_F(PageHostTest, WithoutRecoveryNothingIsProbed) {
  create(plain());
  page.advance(1min);
  EXPECT_EQ(page.probes, 0);
}

// --- The feed into the recovery policy -------------------------------------------------------------

TEST_F(PageHostTest, FailedLoadShowsTheNotConnectedPageAndRetries) {
  create(recovering());
  EXPECT_TRUE(host->load_failed(kStart, LoadFailure::Refused, "Connection refused"));
  EXPECT_EQ(page.calls.back(), kLoadOwnPage);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::Retrying});
  EXPECT_TRUE(logged("not connected to the alert server: The server refused the connection."));
  // The page the program named is the one document of its scheme that loads.
  EXPECT_EQ(host->document_navigation(kOwnPage), Navigation::Allow);

  host->load_started();
  host->committed(kOwnPage);
  host->finished(kOwnPage);
  ASSERT_TRUE(page.called("script typeof window.showNotConnected"));
  const std::string notice = page.calls.back();
  EXPECT_NE(notice.find("\"server\":\"alerts.corlith.example\""), std::string::npos) << notice;
  EXPECT_NE(notice.find("refused the connection"), std::string::npos) << notice;
  EXPECT_NE(notice.find("\"retryInMs\":2000"), std::string::npos) << notice;

  page.advance(2s - 1ms);
  EXPECT_EQ(page.count(kLoadStart), 1);
  page.advance(1ms);
  EXPECT_EQ(page.count(kLoadStart), 2);
  start_page_there();
  EXPECT_EQ(connections, (std::vector<Connection>{Connection::Retrying, Connection::Connected}));
}

// What the engine reports after a failure, and whether the not-connected page then gets its notice.
struct NoticeCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> events;  // (event, address)
  bool notice;
};

class NotConnectedNotice : public PageHostTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NotConnectedNotice, GoesOnlyToTheDocumentOfThePagesOwnAddress) {
  create(recovering());
  ASSERT_TRUE(host->load_failed(kStart, LoadFailure::Refused, ""));
  for (const auto& [event, url] : GetParam().events) {
    const std::string_view kind = event;
    if (kind == "started") host->load_started();
    if (kind == "committed") host->committed(url);
    if (kind == "finished") host->finished(url);
  }
  EXPECT_EQ(page.called("script "), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    PageHost, NotConnectedNotice,
    ::testing::Values(
        NoticeCase{"CommittedAndFinished", {{"started", ""}, {"committed", kOwnPage}, {"finished", kOwnPage}}, true},
        // The end of the failed load comes under the address of the page still shown: the previous
        // not-connected page, about to be replaced.
        NoticeCase{"FinishOfTheFailedLoadUnderTheOldPage", {{"finished", kOwnPage}}, false},
        NoticeCase{"ReplacedBeforeItFinished",
                   {{"committed", kOwnPage}, {"started", ""}, {"finished", kOwnPage}}, false},
        NoticeCase{"AnotherDocument", {{"committed", kStart}, {"finished", kStart}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

struct OutcomeCase {
  const char* name;
  DocumentFrame frame;
  const char* url;
  int status;  // 0: the load failed without an answer
  std::optional<LoadFailure> failure;
  bool retried;
};

class Outcomes : public PageHostTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, AreRetriedOnlyWhenTheWatchedPageIsNotThere) {
  const OutcomeCase& c = GetParam();
  create(recovering());
  if (c.status > 0) {
    host->document_response(c.frame, c.url, c.status);
  } else {
    EXPECT_EQ(host->load_failed(c.url, c.failure, "engine words"), c.retried);
  }
  EXPECT_EQ(page.count(kLoadOwnPage), c.retried ? 1 : 0);
  EXPECT_EQ(connections.empty(), !c.retried);
}

INSTANTIATE_TEST_SUITE_P(
    PageHost, Outcomes,
    ::testing::Values(
        OutcomeCase{"Refused", DocumentFrame::Top, kStart, 0, LoadFailure::Refused, true},
        OutcomeCase{"NameNotFound", DocumentFrame::Top, kStart, 0, LoadFailure::NameNotResolved, true},
        OutcomeCase{"CertificateNeverAccepted", DocumentFrame::Top, kStart, 0, LoadFailure::Tls, true},
        OutcomeCase{"CancelledOrReplaced", DocumentFrame::Top, kStart, 0, std::nullopt, false},
        OutcomeCase{"TheNotConnectedPageItself", DocumentFrame::Top, kOwnPage, 0, LoadFailure::Other, false},
        OutcomeCase{"ServerError", DocumentFrame::Top, kStart, 502, std::nullopt, true},
        OutcomeCase{"LoginPage", DocumentFrame::Top, kStart, 200, std::nullopt, false},
        OutcomeCase{"NotFoundIsTheServersOwnAnswer", DocumentFrame::Top, kStart, 404, std::nullopt, false},
        OutcomeCase{"WatchedFrameServerError", DocumentFrame::Sub,
                    "https://alerts.corlith.example/PinPoint/tessaly.html", 502, std::nullopt, true},
        OutcomeCase{"OtherFrameServerError", DocumentFrame::Sub, "https://maps.example/tiles", 503, std::nullopt,
                    false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PageHostTest, WithoutRecoveryAFailedLoadIsTheEnginesToShow) {
  create(plain());
  EXPECT_FALSE(host->load_failed(kStart, LoadFailure::Refused, ""));
  EXPECT_FALSE(page.called("load zarn:"));
}

struct CrashCase {
  const char* name;
  bool recovery;
};

class Crashes : public PageHostTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(Crashes, LoadTheStartAddressAgainAfterAPause) {
  create(GetParam().recovery ? recovering() : plain());
  start_page_there();
  host->web_process_crashed();
  EXPECT_TRUE(logged("the page's web process ended unexpectedly: loading the start address again"));
  page.advance(1s - 1ms);
  EXPECT_EQ(page.count(kLoadStart), 1);
  page.advance(1ms);
  EXPECT_EQ(page.count(kLoadStart), 2);
}

INSTANTIATE_TEST_SUITE_P(PageHost, Crashes,
                         ::testing::Values(CrashCase{"WithRecovery", true}, CrashCase{"WithoutRecovery", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PageHostTest, TheNetworkComingBackRetriesAtOnce) {
  create(recovering());
  ASSERT_TRUE(host->load_failed(kStart, LoadFailure::NameNotResolved, ""));
  host->network_available();
  EXPECT_EQ(page.count(kLoadStart), 2);
  EXPECT_TRUE(logged("the network is back: loading the start address now"));
}

struct ResumeCase {
  const char* name;
  zarn::Network network;
  bool network_comes_back;
  std::chrono::milliseconds blank_after;
};

class Resumes : public PageHostTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(Resumes, LoadThePageAfreshOnceTheNetworkIsUp) {
  const ResumeCase& c = GetParam();
  create(recovering());
  start_page_there();
  page.calls.clear();
  host->resumed(c.network);
  EXPECT_TRUE(logged("the computer woke from sleep: loading the start address afresh once the network is up"));
  if (c.network_comes_back) {
    page.advance(3s);
    EXPECT_FALSE(page.called("blank"));
    host->network_available();
  }
  if (c.blank_after > 0ms) {
    page.advance(c.blank_after - 1ms);
    EXPECT_FALSE(page.called("blank"));
  }
  page.advance(c.blank_after > 0ms ? 1ms : 0ms);
  EXPECT_EQ(page.calls, std::vector<std::string>{"blank"});
  host->blank_finished();
  page.advance(0ms);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"blank", kLoadStart}));
}

INSTANTIATE_TEST_SUITE_P(PageHost, Resumes,
                         ::testing::Values(ResumeCase{"NetworkUp", zarn::Network::Up, false, 0ms},
                                           ResumeCase{"NetworkComesBack", zarn::Network::Down, true, 0ms},
                                           ResumeCase{"NetworkNeverSaysSo", zarn::Network::Down, false, 20s}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- The page closed, the browser gone ---------------------------------------------------------------

TEST_F(PageHostTest, WithoutRecoveryAClosedPageIsNeverLoadedAgain) {
  create(plain());
  host->committed("https://elsewhere.example/");
  host->page_closed();
  EXPECT_TRUE(closed);
  page.calls.clear();
  host->load_start_page();
  host->web_process_crashed();
  page.advance(10min);
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(PageHostTest, AClosedBrowserIsCreatedAgainAtOnceAndWithTheBackOffWhenThatFails) {
  create(recovering());
  start_page_there();
  page.advance(5s);
  host->page_closed();
  EXPECT_TRUE(closed);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::NoPage});
  page.calls.clear();
  page.recreates = false;
  page.advance(1ms);
  EXPECT_EQ(page.calls, std::vector<std::string>{"recreate"});
  EXPECT_TRUE(logged("the page closed the browser: creating it again on the start address"));
  // Failing: again after about 2 s, then 4 s.
  page.advance(2s - 2ms);
  EXPECT_EQ(page.count("recreate"), 1);
  page.advance(2ms);
  EXPECT_EQ(page.count("recreate"), 2);
  page.recreates = true;
  page.advance(4s);
  EXPECT_EQ(page.count("recreate"), 3);
  // The new browser polls: watching again, and nothing more is created.
  page.advance(2s);
  EXPECT_EQ(connections.back(), Connection::Connected);
  page.advance(10min);
  EXPECT_EQ(page.count("recreate"), 3);
  EXPECT_FALSE(page.called("blank"));
}

// --- Watching is the monitor's polls ---------------------------------------------------------------

constexpr const char* kNoPolls = R"({"polled":[],"frames":1,"signIn":false})";

TEST_F(PageHostTest, TheProbeAsksTheTopDocumentForTheMonitorsPolls) {
  create(recovering());
  page.advance(2s);
  EXPECT_EQ(page.last_probe_script, zarn::monitor_probe_script());
}

TEST_F(PageHostTest, AMonitorThatStopsPollingIsNotWatchingAfter10sAndComesBackAfterAQuietMinute) {
  create(recovering());
  start_page_there();
  page.advance(4s);  // polled at 2 and 4 s
  page.probe_result = kNoPolls;
  page.advance(10s - 1ms);
  EXPECT_TRUE(connections.empty());
  page.advance(2s);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::OtherPage});
  // Someone types in the page at 30 s: the minute counts from there.
  page.input = page.now();
  host->user_input();
  const auto typed = page.now();
  page.calls.clear();
  page.advance(60s - 1s);
  EXPECT_FALSE(page.called("blank"));
  page.advance(1s + 2s);
  EXPECT_EQ(page.count("blank"), 1) << "restored " << (page.now() - typed).count();
  EXPECT_TRUE(logged("the alert page has not been watched for"));
  host->blank_finished();
  page.advance(1ms);
  EXPECT_EQ(page.calls.back(), kLoadStart);
  page.probe_result = kPolling;
  page.advance(2s);
  EXPECT_EQ(connections.back(), Connection::Connected);
}

struct PollCase {
  const char* name;
  const char* result;
  Connection after;
};

class Polls : public PageHostTest, public ::testing::WithParamInterface<PollCase> {};

// Only the watched frame's polls count, and only with the alert server's origin as the engine gave it.
TEST_P(Polls, CountOnlyFromTheWatchedFrame) {
  create(recovering());
  start_page_there();
  page.probe_result = GetParam().result;
  page.advance(12s);
  const Connection now = connections.empty() ? Connection::Connected : connections.back();
  EXPECT_EQ(now, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    PageHost, Polls,
    ::testing::Values(
        PollCase{"Watched", kPolling, Connection::Connected},
        PollCase{"OtherOrigin", R"({"polled":["https://evil.example/PinPoint/tessaly.html"],"frames":1})",
                 Connection::OtherPage},
        PollCase{"OpaqueOrigin", R"({"polled":["null/PinPoint/tessaly.html"],"frames":1})", Connection::OtherPage},
        PollCase{"OtherPort", R"({"polled":["https://alerts.corlith.example:444/PinPoint/tessaly.html"],"frames":1})",
                 Connection::OtherPage},
        PollCase{"SignInPage", R"({"polled":["https://alerts.corlith.example/login"],"frames":1,"signIn":true})",
                 Connection::SignIn},
        PollCase{"NotAnAnswer", R"("polled")", Connection::OtherPage},
        PollCase{"NotJson", "{polled", Connection::OtherPage}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PageHostTest, AnEmptyDocumentIsReplacedAtOnceAndWithTheBackOffWhenItStaysEmpty) {
  create(recovering());
  host->committed("about:blank");  // history's Back into the blank step: nobody's page
  page.probe_result = R"({"polled":[],"frames":0})";
  page.advance(10s - 1ms);
  EXPECT_FALSE(page.called("blank"));
  // Each fresh start gets the silence limit; once the back-off is longer, the back-off.
  std::vector<long long> gaps;
  auto last = page.now();
  for (int step = 0; step < 60000 && gaps.size() < 7; ++step) {
    page.calls.clear();
    page.advance(100ms);
    if (!page.called("blank")) continue;
    gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(page.now() - last).count());
    last = page.now();
    host->committed("about:blank");
    host->blank_finished();
  }
  EXPECT_EQ(gaps, (std::vector<long long>{0, 10, 10, 10, 16, 30, 30}));
  EXPECT_TRUE(logged("the window has no page: loading the start address"));
  EXPECT_EQ(connections, std::vector<Connection>{Connection::NoPage});
}

// Another site's page on top answers the probe in its own world where the engine has no other: what
// it says never counts.
TEST_F(PageHostTest, AnotherSitesPageOnTopCannotAnswerForTheMonitor) {
  create(recovering());
  start_page_there();
  host->committed("https://evil.example/");
  page.advance(12s);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::OtherPage});
}

TEST_F(PageHostTest, DuringAnOutageOnlyTheRecoveryPolicyActs) {
  create(recovering());
  page.probe_result = kNoPolls;
  ASSERT_TRUE(host->load_failed(kStart, LoadFailure::Refused, ""));
  page.advance(5min);
  EXPECT_FALSE(page.called("blank"));
  EXPECT_EQ(connections, std::vector<Connection>{Connection::Retrying});
}

// --- Whether the alert server answers ---------------------------------------------------------

TEST_F(PageHostTest, AServerThatStopsAnsweringIsNotWatchingAndItsReturnLoadsThePageAfresh) {
  page.requests_reported = true;
  create(recovering());
  start_page_there();
  const auto poll = host->server_request("https://alerts.corlith.example/api/state", "GET");
  ASSERT_EQ(poll, zarn::ServerRequest::Page);
  // Requests to other servers, another site's frame among them, never count.
  EXPECT_EQ(host->server_request("https://widget.example/api/state", "GET"), std::nullopt);
  EXPECT_EQ(host->server_request("https://alerts.corlith.example:8443/x", "GET"), std::nullopt);
  const auto own = host->server_request(kStart, "HEAD");
  ASSERT_EQ(own, zarn::ServerRequest::Own);

  // Polls that succeed: no request of the host's own, however long.
  for (int i = 0; i < 60; ++i) {
    host->request_answered(*poll, 200);
    page.advance(2s);
  }
  EXPECT_EQ(page.last_probe_script.find("HEAD"), std::string::npos);

  // A refused poll makes the host ask at once; its own request refused is "not watching".
  host->request_failed(*poll, LoadFailure::Refused);
  page.advance(10ms);
  EXPECT_NE(page.last_probe_script.find("'HEAD'"), std::string::npos);
  EXPECT_EQ(connections, std::vector<Connection>{});
  host->request_failed(*own, LoadFailure::Refused);
  EXPECT_EQ(connections, std::vector<Connection>{Connection::Retrying});
  EXPECT_TRUE(logged("the alert server does not answer (connection refused)"));
  EXPECT_FALSE(page.called("blank"));

  // It answers again: the page comes afresh after the spread, through an empty document.
  page.advance(5s);
  host->request_answered(*own, 200);
  page.advance(2400ms);
  EXPECT_FALSE(page.called("blank"));
  page.advance(200ms);
  EXPECT_TRUE(page.called("blank"));
  host->blank_finished();
  page.advance(10ms);
  EXPECT_EQ(page.count(std::string("load ") + kStart), 2);
  EXPECT_EQ(connections, (std::vector<Connection>{Connection::Retrying, Connection::Connected}));
}

TEST_F(PageHostTest, LoadEventsReachTheProgram) {
  create(plain());
  start_page_there();
  EXPECT_EQ(loads, (std::vector<std::string>{std::string("started ") + kStart, std::string("finished ") + kStart}));
  EXPECT_EQ(host->top_level_url(), kStart);
}

}  // namespace
}  // namespace browser_host
