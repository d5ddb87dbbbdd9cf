#include <gtest/gtest.h>

#include <ostream>

#include "zarn/url.hpp"
#include "zarn/url_pattern.hpp"

namespace {

TEST(Url, ParsesAndNormalisesSchemeHostAndPort) {
  auto url = zarn::Url::parse("HTTPS://Alerts.Corlith.Example/PinPoint/tessaly.html?x=1#top");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "alerts.corlith.example");
  EXPECT_EQ(url->port(), 443);
  EXPECT_EQ(url->path(), "/PinPoint/tessaly.html");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");

  EXPECT_EQ(zarn::Url::parse("http://a.example").value().port(), 80);
  EXPECT_EQ(zarn::Url::parse("http://a.example").value().path(), "/");
  EXPECT_EQ(zarn::Url::parse("https://a.example:8443").value().port(), 8443);
  EXPECT_EQ(zarn::Url::parse("zarn://localhost").value().port(), std::nullopt);
  EXPECT_EQ(zarn::Url::parse("about:blank").value().path(), "blank");
  EXPECT_EQ(zarn::Url::parse("about:blank").value().host(), "");
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* text : {"", "null", "/relative/path", "alerts.corlith.example", "https://",
                           "https://a.example:99999", "https://a.example:80x", "https://a b.example",
                           "https://evil.example\\@alerts.corlith.example", " https://a.example",
                           "https://a.example/\n"}) {
    EXPECT_FALSE(zarn::Url::parse(text).ok()) << text;
  }
}

struct PatternCase {
  const char* url;
  bool matches;
};

// Test listings name each case by its URL rather than by the bytes of the struct.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class AlertServerPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(AlertServerPattern, MatchesExactlySchemeHostAndPort) {
  const auto pattern = zarn::UrlPattern::compile("https://alerts.corlith.example/*");
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_EQ(pattern->matches(GetParam().url), GetParam().matches) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlertServerPattern,
    ::testing::Values(PatternCase{"https://alerts.corlith.example", true},
                      PatternCase{"https://alerts.corlith.example/", true},
                      PatternCase{"https://alerts.corlith.example/ha", true},
                      PatternCase{"https://alerts.corlith.example/PinPoint/tessaly.html?x=1#f", true},
                      PatternCase{"https://ALERTS.Corlith.EXAMPLE", true},
                      PatternCase{"https://alerts.corlith.example:443", true},
                      PatternCase{"HTTPS://alerts.corlith.example", true},
                      PatternCase{"http://alerts.corlith.example", false},
                      PatternCase{"https://alerts.corlith.example:8443", false},
                      PatternCase{"https://alerts.corlith.example:80", false},
                      PatternCase{"wss://alerts.corlith.example", false},
                      PatternCase{"https://alerts.corlith.example@evil.example", false},
                      PatternCase{"https://alerts.corlith.example.evil.example", false},
                      PatternCase{"https://evilalerts.corlith.example", false},
                      PatternCase{"https://x.alerts.corlith.example", false},
                      PatternCase{"https://alerts.corlith.exampl", false},
                      PatternCase{"https://alerts.corlith.example%2eevil.example", false},
                      PatternCase{"https://evil.example/https://alerts.corlith.example", false},
                      PatternCase{"https://evil.example?https://alerts.corlith.example", false},
                      PatternCase{"null", false}, PatternCase{"", false}));

TEST(UrlPattern, ExplicitPortAndPathPrefix) {
  const auto with_port = zarn::UrlPattern::compile("https://localhost:48443/*");
  ASSERT_TRUE(with_port.ok());
  EXPECT_TRUE(with_port->matches("https://localhost:48443"));
  EXPECT_FALSE(with_port->matches("https://localhost"));
  EXPECT_FALSE(with_port->matches("https://localhost:48444"));

  const auto prefix = zarn::UrlPattern::compile("https://a.example/PinPoint/*");
  ASSERT_TRUE(prefix.ok());
  EXPECT_TRUE(prefix->matches("https://a.example/PinPoint/tessaly.html"));
  EXPECT_FALSE(prefix->matches("https://a.example/ha"));

  for (const char* any : {"https://a.example", "https://a.example/", "https://a.example/*?*#*",
                          "https://a.example/*?#"}) {
    const auto pattern = zarn::UrlPattern::compile(any);
    ASSERT_TRUE(pattern.ok()) << any;
    EXPECT_TRUE(pattern->matches("https://a.example/deep/path?q=1#f")) << any;
  }
}

TEST(UrlPattern, RefusesSyntaxOutsideTheSupportedSubset) {
  for (const char* text : {"", "*", "alerts.corlith.example/*", "https://*.corlith.example/*", "https://:host/*",
                           "*://alerts.corlith.example/*", "https://alerts.corlith.example:*/*",
                           "https://alerts.corlith.example/ha", "https://alerts.corlith.example/:id/*",
                           "https://alerts.corlith.example/(a|b)*", "https://alerts.corlith.example/*?q=1",
                           "https://alerts.corlith.example/*#top", "https://user@alerts.corlith.example/*",
                           "https://{a,b}.example/*"}) {
    EXPECT_FALSE(zarn::UrlPattern::compile(text).ok()) << text;
  }
}

TEST(LabelGlob, MatchesWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "main2", false},
                        Case{"main", "mai", false}, Case{"main", "", false}, Case{"*", "", true},
                        Case{"*", "anything", true}, Case{"m*n", "main", true}, Case{"m*n", "mainx", false},
                        Case{"ma?n", "main", true}, Case{"ma?n", "man", false}, Case{"*-*", "a-b", true},
                        Case{"*a*a*", "banana", true}, Case{"*a*a*", "ban", false}}) {
    const auto glob = zarn::LabelGlob::compile(c.pattern);
    ASSERT_TRUE(glob.ok());
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
  EXPECT_FALSE(zarn::LabelGlob::compile("[ab]").ok());
}

}  // namespace
