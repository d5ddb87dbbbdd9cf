#include <gtest/gtest.h>

#include <string>

#include "notified_alerts.hpp"

namespace {

using vigilo::NotifiedAlerts;

TEST(NotifiedAlerts, EachNameOnceWhateverItsReAnnouncements) {
  NotifiedAlerts notified;
  EXPECT_TRUE(notified.first_time("Fire alarm, Building C"));
  EXPECT_TRUE(notified.first_time("Gas leak"));
  // The page monitor announces both again after 120 s and after a reload.
  EXPECT_FALSE(notified.first_time("Fire alarm, Building C"));
  EXPECT_FALSE(notified.first_time("Gas leak"));
  // Names are told apart exactly.
  EXPECT_TRUE(notified.first_time("gas leak"));
  EXPECT_TRUE(notified.first_time(""));
  EXPECT_FALSE(notified.first_time(""));
}

TEST(NotifiedAlerts, ForgetsTheLeastRecentlyAnnouncedFirstPastItsBounds) {
  NotifiedAlerts notified;
  EXPECT_TRUE(notified.first_time("still on the page"));
  for (std::size_t i = 0; i < NotifiedAlerts::kMaxNames + 10; ++i) {
    EXPECT_TRUE(notified.first_time("alert " + std::to_string(i)));
    // Re-announced every so often, as an alert still on the page is: it stays remembered.
    if (i % 100 == 0) {
      EXPECT_FALSE(notified.first_time("still on the page"));
    }
  }
  EXPECT_EQ(notified.size(), NotifiedAlerts::kMaxNames);
  EXPECT_FALSE(notified.first_time("still on the page"));
  EXPECT_TRUE(notified.first_time("alert 0"));  // long gone from the page: forgotten

  // Long names are bounded by their bytes too, and the newest is always kept.
  NotifiedAlerts long_names;
  const std::string long_name(NotifiedAlerts::kMaxBytes / 4, 'x');
  for (char c : std::string("abcdef")) EXPECT_TRUE(long_names.first_time(c + long_name));
  EXPECT_LE(long_names.size(), 4u);
  EXPECT_FALSE(long_names.first_time("f" + long_name));
  EXPECT_TRUE(long_names.first_time(std::string(NotifiedAlerts::kMaxBytes * 2, 'y')));
  EXPECT_EQ(long_names.size(), 1u);
}

}  // namespace
