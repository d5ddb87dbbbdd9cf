#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarn/outage_alarm.hpp"
#include "zarn/resume_reload.hpp"

namespace {

using std::chrono::milliseconds;
using zarn::Connection;
using zarn::RecoveryClock;

RecoveryClock::time_point at(long long ms) { return RecoveryClock::time_point{} + milliseconds(ms); }

// One step of a story: at a time, either the connection changes or the host's timer fires; what the
// alarm asked for at that step.
struct Step {
  long long ms;
  enum { Retrying, Connected, Timer } event;
  std::vector<std::string> expected;
};

void run_story(const std::vector<Step>& steps) {
  std::vector<std::string> done;
  zarn::OutageAlarm alarm({[&](zarn::TrayLook look) {
                             done.push_back(look == zarn::TrayLook::NotWatching ? "icon off" : "icon on");
                           },
                           [&] { done.push_back("notify"); }, [&] { done.push_back("withdraw"); }, {}, {},
                           [&] { done.push_back("window"); }});
  for (const Step& step : steps) {
    done.clear();
    if (step.event == Step::Timer) {
      // The host fires at the deadline it was given, never earlier.
      const auto deadline = alarm.next_deadline();
      ASSERT_TRUE(deadline) << "no deadline before " << step.ms << " ms";
      ASSERT_LE(*deadline, at(step.ms)) << "deadline later than " << step.ms << " ms";
      alarm.on_time(at(step.ms));
    } else {
      alarm.connection(step.event == Step::Retrying ? Connection::Retrying : Connection::Connected, at(step.ms));
    }
    EXPECT_EQ(done, step.expected) << "at " << step.ms << " ms";
  }
}

TEST(OutageAlarm, ShowsTheIconAfter30sNotifiesOnceAt60sAndUndoesBothWhenBack) {
  run_story({{0, Step::Retrying, {}},
             // Retries within the outage do not restart its clock.
             {2000, Step::Retrying, {}},
             {30000, Step::Timer, {"icon off"}},
             {45000, Step::Retrying, {}},
             {60000, Step::Timer, {"notify"}},
             {90000, Step::Retrying, {}},
             {95000, Step::Connected, {"icon on", "withdraw"}}});
}

TEST(OutageAlarm, BriefOutagesChangeNothing) {
  run_story({{0, Step::Retrying, {}},
             {29000, Step::Connected, {}},
             {29500, Step::Retrying, {}},
             // A new outage counts from its own start.
             {58000, Step::Connected, {}}});
}

TEST(OutageAlarm, AnOutageBetween30And60sChangesTheIconOnly) {
  run_story({{0, Step::Retrying, {}}, {31000, Step::Timer, {"icon off"}}, {50000, Step::Connected, {"icon on"}}});
}

TEST(OutageAlarm, EachOutageGetsItsOwnNotification) {
  run_story({{0, Step::Retrying, {}},
             {30000, Step::Timer, {"icon off"}},
             {60000, Step::Timer, {"notify"}},
             {61000, Step::Connected, {"icon on", "withdraw"}},
             {70000, Step::Retrying, {}},
             {100000, Step::Timer, {"icon off"}},
             {130000, Step::Timer, {"notify"}}});
}

TEST(OutageAlarm, FiveMinutesNotWatchingBringsTheWindowUpOncePerOutage) {
  run_story({{0, Step::Retrying, {}},
             {30000, Step::Timer, {"icon off"}},
             {60000, Step::Timer, {"notify"}},
             {299000, Step::Retrying, {}},
             {300000, Step::Timer, {"window"}},
             // Closed again by the person: the outage going on does not bring it up again.
             {400000, Step::Retrying, {}},
             {900000, Step::Retrying, {}},
             {901000, Step::Connected, {"icon on", "withdraw"}},
             // Watching again, then lost again: a new outage, a new window.
             {902000, Step::Retrying, {}},
             {1202000, Step::Timer, {"icon off", "notify", "window"}}});
}

TEST(OutageAlarm, ALateTimerCatchesUpOnEverythingDue) {
  // A machine that was suspended fires its timer late: both steps are due at once.
  run_story({{0, Step::Retrying, {}}, {75000, Step::Timer, {"icon off", "notify"}}});
}

TEST(OutageAlarm, NoDeadlineWhileConnectedOrOnceEverythingIsShown) {
  zarn::OutageAlarm alarm({});
  EXPECT_FALSE(alarm.next_deadline());
  alarm.connection(Connection::Retrying, at(1000));
  EXPECT_EQ(alarm.next_deadline(), at(31000));
  alarm.on_time(at(31000));
  EXPECT_EQ(alarm.next_deadline(), at(61000));
  alarm.on_time(at(61000));
  EXPECT_EQ(alarm.next_deadline(), at(301000));
  alarm.on_time(at(301000));
  EXPECT_FALSE(alarm.next_deadline());
  alarm.connection(Connection::Connected, at(302000));
  EXPECT_FALSE(alarm.next_deadline());
}

// The system log hears an outage once it passes the 30 s mark, with the latest reason, and its end
// with how long it lasted; a brief one is not worth a line.
TEST(OutageAlarm, LogsOutagesThatPass30sWithTheLatestReasonAndTheirLength) {
  std::vector<std::string> lines;
  zarn::OutageAlarm alarm({{}, {}, {},
                           [&](std::string_view reason) { lines.push_back("not watching: " + std::string(reason)); },
                           [&](zarn::RecoveryClock::duration outage) {
                             lines.push_back("watching again after " +
                                             std::to_string(std::chrono::duration_cast<milliseconds>(outage).count()) +
                                             " ms");
                           },
                           {}});
  alarm.connection(Connection::Retrying, at(0), "refused");
  alarm.connection(Connection::Connected, at(20000));
  EXPECT_TRUE(lines.empty());

  alarm.connection(Connection::Retrying, at(50000), "refused");
  alarm.connection(Connection::Retrying, at(60000), "name not found");
  // A retry that gives no reason keeps the last one.
  alarm.connection(Connection::Retrying, at(70000));
  alarm.on_time(at(80000));
  EXPECT_EQ(lines, std::vector<std::string>{"not watching: name not found"});
  alarm.on_time(at(110000));
  alarm.connection(Connection::Connected, at(175000));
  EXPECT_EQ(lines, (std::vector<std::string>{"not watching: name not found", "watching again after 125000 ms"}));

  // The next outage starts without the last one's reason.
  alarm.connection(Connection::Retrying, at(200000));
  alarm.on_time(at(230000));
  EXPECT_EQ(lines.back(), "not watching: ");
}

TEST(ResumeReload, ReloadsOnceTheNetworkIsUpAndNeverWaitsForeverForIt) {
  struct Case {
    const char* name;
    zarn::Network at_resume;
    long long network_back_ms;  // -1: the monitor never reports it
    long long reload_ms;
  };
  for (const Case& c : {Case{"network up at once", zarn::Network::Up, -1, 0},
                        Case{"network back after 4 s", zarn::Network::Down, 4000, 4000},
                        Case{"monitor never reports it", zarn::Network::Down, -1, 20000}}) {
    SCOPED_TRACE(c.name);
    std::vector<long long> reloads;
    long long now = 0;
    zarn::ResumeReload policy([&] { reloads.push_back(now); });
    policy.resumed(c.at_resume, at(0));
    for (now = 500; now <= 30000; now += 500) {
      if (now == c.network_back_ms) policy.network_available(at(now));
      if (auto due = policy.next_deadline(); due && *due <= at(now)) policy.on_time(at(now));
    }
    EXPECT_EQ(reloads, std::vector<long long>{c.reload_ms});
  }
}

TEST(ResumeReload, TheNetworkComingBackWithoutASleepReloadsNothing) {
  int reloads = 0;
  zarn::ResumeReload policy([&] { ++reloads; });
  policy.network_available(at(0));
  policy.on_time(at(60000));
  EXPECT_EQ(reloads, 0);
  EXPECT_FALSE(policy.next_deadline());
}

}  // namespace
