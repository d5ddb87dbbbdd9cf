#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "away_policy.hpp"

namespace {

using vigilo::AwayPolicy;
using OnReturn = AwayPolicy::OnReturn;

std::string text(OnReturn on_return) {
  switch (on_return) {
    case OnReturn::Nothing: return "nothing";
    case OnReturn::Window: return "window";
    case OnReturn::PinnedWindow: return "pinned window";
  }
  return "?";
}

// A story of events; each says what the policy decided for it ("now" or "later" for a due outage
// window, what the return brings for "here").
std::vector<std::string> play(const std::vector<std::string>& events) {
  AwayPolicy policy;
  std::vector<std::string> decided;
  for (const std::string& event : events) {
    if (event == "away") {
      decided.push_back(text(policy.presence(zarn::Presence::Away)));
    } else if (event == "here") {
      decided.push_back(text(policy.presence(zarn::Presence::Here)));
    } else if (event == "alert") {
      policy.alert();
      decided.push_back("-");
    } else if (event == "outage window") {
      decided.push_back(policy.outage_window() ? "now" : "later");
    } else if (event == "watching again") {
      policy.watching_again();
      decided.push_back("-");
    }
  }
  return decided;
}

TEST(AwayPolicy, TheReturnBringsWhatCameWhileThePersonWasAway) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> decided;
  };
  for (const Case& c : std::vector<Case>{
           {"a lock and unlock with nothing in between", {"away", "here"}, {"nothing", "nothing"}},
           {"an alert while here is seen then", {"alert", "away", "here"}, {"-", "nothing", "nothing"}},
           {"an alert while away: pinned in front on the return, once",
            {"away", "alert", "alert", "here", "away", "here"},
            {"nothing", "-", "-", "pinned window", "nothing", "nothing"}},
           {"the system says away twice: still one return", {"away", "alert", "away", "here"},
            {"nothing", "-", "nothing", "pinned window"}},
           {"a long outage while here: the window now", {"outage window", "away", "here"}, {"now", "nothing", "nothing"}},
           {"a long outage while away: the window on the return, not pinned",
            {"away", "outage window", "here"}, {"nothing", "later", "window"}},
           {"watching again before the return: nothing left to show",
            {"away", "outage window", "watching again", "here"}, {"nothing", "later", "-", "nothing"}},
           {"an alert and an outage while away: the alert's pin wins",
            {"away", "outage window", "alert", "here"}, {"nothing", "later", "-", "pinned window"}}}) {
    EXPECT_EQ(play(c.events), c.decided) << c.name;
  }
}

}  // namespace
