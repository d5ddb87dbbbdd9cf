#include <gtest/gtest.h>

#include "zarn/top_level_watch.hpp"

namespace {

using Clock = zarn::TopLevelWatch::Clock;
using std::chrono::seconds;

zarn::TopLevelWatch watch() {
  return zarn::TopLevelWatch(zarn::Url::parse("https://alerts.corlith.example/ha").value(), "zarn://localhost");
}

TEST(TopLevelWatch, KnowsWhichTopLevelDocumentsAreOurs) {
  const auto w = watch();
  using Blank = zarn::TopLevelWatch::BlankStep;
  struct Case {
    const char* url;
    bool home;
    Blank blank = Blank::NotPending;
  };
  // An about:blank the host did not ask for (history's Back into the blank step) is nobody's page.
  for (const Case& c : {Case{"", true}, Case{"about:blank", true, Blank::Pending}, Case{"about:blank", false},
                        Case{"https://alerts.corlith.example/PinPoint/x", true},
                        Case{"https://alerts.corlith.example:443/", true},
                        Case{"zarn://localhost/not-connected.html", true},
                        Case{"https://alerts.corlith.example:444/ha", false},
                        Case{"https://sso.corlith.example/login", false},
                        Case{"zarn://elsewhere/", false},
                        Case{"data:text/html,x", false},
                        Case{"about:srcdoc", false}}) {
    EXPECT_EQ(w.at_home(c.url, c.blank), c.home) << c.url;
  }
}

TEST(TopLevelWatch, BringsTheStartPageBackOnlyAfterAQuietMinuteAway) {
  auto w = watch();
  const auto t0 = Clock::time_point{} + seconds(1000);
  w.committed("https://alerts.corlith.example/ha", t0);
  EXPECT_FALSE(w.deadline());

  // A page somewhere else: due a minute later, however many of its own pages it goes through.
  w.committed("https://sso.corlith.example/login", t0 + seconds(10));
  w.committed("https://sso.corlith.example/mfa", t0 + seconds(20));
  EXPECT_EQ(w.deadline(), t0 + seconds(70));

  // Someone typing there (a sign-in) pushes it back; input from before leaving does not.
  w.user_input(t0 + seconds(50));
  EXPECT_EQ(w.deadline(), t0 + seconds(110));
  w.user_input(t0 + seconds(5));
  EXPECT_EQ(w.deadline(), t0 + seconds(110));

  // Back home: nothing is due, and the next trip away starts its own minute.
  w.committed("https://alerts.corlith.example/ha", t0 + seconds(60));
  EXPECT_FALSE(w.deadline());
  w.committed("https://evil.example/", t0 + seconds(200));
  EXPECT_EQ(w.deadline(), t0 + seconds(260));
}

}  // namespace
