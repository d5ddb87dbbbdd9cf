#include <gtest/gtest.h>

#include <string>

#include "zarn/monitor_watch.hpp"

namespace {

using std::chrono::seconds;
using zarn::Connection;
using zarn::MonitorWatch;
using zarn::RecoveryClock;
using zarn::TopDocument;

const RecoveryClock::time_point t0 = RecoveryClock::time_point{} + std::chrono::hours(1);

// The probe's answer comes from a page: anything but the expected shape is dropped, and a page that
// floods the list is cut short.
TEST(MonitorProbe, ReadsOnlyTheExpectedShapeAndBoundsIt) {
  const auto answer = zarn::read_monitor_probe(R"({"polled":["https://a.example/ha",7,null],"frames":2,"signIn":true})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->polled, std::vector<std::string>{"https://a.example/ha"});
  EXPECT_EQ(answer->frames, 2);
  EXPECT_TRUE(answer->sign_in);

  std::string flood = R"({"polled":[)";
  for (int i = 0; i < 1000; ++i) flood += std::string(i ? "," : "") + "\"x\"";
  flood += R"(,")" + std::string(5000, 'y') + R"("],"frames":-5})";
  const auto flooded = zarn::read_monitor_probe(flood);
  ASSERT_TRUE(flooded);
  EXPECT_EQ(flooded->polled.size(), 32u);
  EXPECT_EQ(flooded->frames, 0);

  for (const char* bad : {"", "null", "[]", "\"polled\"", "{", "{\"polled\":\"x\"}"}) {
    const auto read = zarn::read_monitor_probe(bad);
    EXPECT_TRUE(!read || read->polled.empty()) << bad;
  }
}

TEST(MonitorWatch, SilenceOf10sIsNotWatchingAndAPollUndoesIt) {
  MonitorWatch watch(t0);
  watch.polled(t0 + seconds(2));
  EXPECT_EQ(watch.state(t0 + seconds(11)), Connection::Connected);
  EXPECT_EQ(watch.next_deadline(t0 + seconds(11)), t0 + seconds(12));
  EXPECT_EQ(watch.state(t0 + seconds(12)), Connection::OtherPage);
  watch.top_document(TopDocument::Page, true, t0 + seconds(12));
  EXPECT_EQ(watch.state(t0 + seconds(12)), Connection::SignIn);
  watch.polled(t0 + seconds(13));
  EXPECT_EQ(watch.state(t0 + seconds(13)), Connection::Connected);
}

TEST(MonitorWatch, ARestoreKeepsItsReasonUntilAPollComes) {
  MonitorWatch watch(t0);
  EXPECT_EQ(watch.restore_due(t0 + seconds(10)), t0 + seconds(60));
  watch.restarted(t0 + seconds(60), true);
  // The fresh page has not polled yet: still not watching, and the tray does not flicker.
  EXPECT_EQ(watch.state(t0 + seconds(61)), Connection::OtherPage);
  watch.polled(t0 + seconds(62));
  EXPECT_EQ(watch.state(t0 + seconds(62)), Connection::Connected);
}

TEST(MonitorWatch, AClosedBrowserIsNoPageAtOnce) {
  MonitorWatch watch(t0);
  watch.polled(t0 + seconds(2));
  watch.top_document(TopDocument::Closed, false, t0 + seconds(3));
  EXPECT_EQ(watch.state(t0 + seconds(3)), Connection::NoPage);
  EXPECT_EQ(watch.restore_due(t0 + seconds(3)), t0 + seconds(3));
}

}  // namespace
