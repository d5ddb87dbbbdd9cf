#include <gtest/gtest.h>

#include "zarn/context.hpp"

namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    zarn::SemVer expected;
  };
  for (const Case& c : {Case{"1.0.3", {1, 0, 3, "", ""}}, Case{"0.0.0", {0, 0, 0, "", ""}},
                        Case{"10.20.30", {10, 20, 30, "", ""}},
                        Case{"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
                        Case{"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
                        Case{"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
                        Case{"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
                        Case{"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
                        Case{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
                        Case{"1.0.0+001", {1, 0, 0, "", "001"}},
                        Case{"1.0.0-rc.1+build-1", {1, 0, 0, "rc.1", "build-1"}},
                        Case{"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}}}) {
    const auto parsed = zarn::SemVer::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(SemVer, RefusesInvalidVersions) {
  for (const char* text : {"", "1", "1.0", "1.0.3.4", "01.0.3", "1.00.3", "1.0.03", "v1.0.3", "1.0.3 ", " 1.0.3",
                           "1.0.3-", "1.0.3+", "1.0.3-alpha..1", "1.0.3-01", "1.0.3-alpha_1", "1.0.3+build+x",
                           "1.-0.3", "1.0.x", "18446744073709551616.0.0", "1..3"}) {
    EXPECT_FALSE(zarn::SemVer::parse(text).ok()) << text;
  }
}

}  // namespace
