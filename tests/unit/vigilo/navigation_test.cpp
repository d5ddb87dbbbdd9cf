#include <gtest/gtest.h>

#include "navigation.hpp"

namespace {

TEST(NavigationPath, TakesThePathAfterTheHostOrTheSchemesColon) {
  struct Case {
    const char* url;
    const char* path;
  };
  for (const Case& c : {Case{"https://alerts.corlith.example/ha", "/ha"},
                        Case{"https://alerts.corlith.example/PinPoint/tessaly.html?x=1#f", "/PinPoint/tessaly.html"},
                        Case{"https://alerts.corlith.example", ""},
                        Case{"https://alerts.corlith.example?q=/tessaly.html", ""},
                        Case{"https://alerts.corlith.example#/tessaly.html", ""},
                        Case{"https://user@alerts.corlith.example:8443/a/b?c", "/a/b"},
                        Case{"file:///home/tessaly.html", "/home/tessaly.html"},
                        Case{"about:blank", "blank"},
                        Case{"about:blank#x", "blank"},
                        Case{"data:text/html,<p>tessaly.html</p>?x", "text/html,<p>tessaly.html</p>"},
                        Case{"", ""}}) {
    EXPECT_EQ(vigilo::navigation_path(c.url), c.path) << c.url;
  }
}

TEST(NavigationPath, FindsTheClientPageFileOnlyInThePath) {
  struct Case {
    const char* url;
    bool targets;
  };
  for (const Case& c : {Case{"https://alerts.corlith.example/ha", false},
                        Case{"https://alerts.corlith.example/PinPoint/tessaly.html", true},
                        Case{"https://alerts.corlith.example/PinPoint/tessaly.html?x=1", true},
                        Case{"https://alerts.corlith.example/deep/er/mytessaly.html.bak", true},
                        Case{"https://alerts.corlith.example/ha?page=tessaly.html", false},
                        Case{"https://alerts.corlith.example/ha#tessaly.html", false},
                        Case{"https://alerts.corlith.example/PinPoint/Tessaly.html", false},
                        Case{"https://alerts.corlith.example/PinPoint/TESSALY.HTML", false},
                        Case{"https://tessaly.html/ha", false},
                        Case{"about:blank", false},
                        Case{"data:text/html,tessaly.html", true}}) {
    EXPECT_EQ(vigilo::targets_client_page_file(c.url), c.targets) << c.url;
  }
}

TEST(FrameReplacement, IsOneStatementByteForByte) {
  EXPECT_EQ(vigilo::frame_replacement_script("https://alerts.corlith.example/ha"),
            "document.documentElement.innerHTML = "
            "'<head><style>*{margin:0;padding:0}html,body{height:100%;overflow:hidden}"
            "iframe{width:100%;height:100%;border:none}</style></head>' + "
            "'<body><iframe src=\"https://alerts.corlith.example/ha\"></iframe></body>';");
}

TEST(FrameReplacement, EscapesTheAddressForHtmlAndJavaScript) {
  const std::string script = vigilo::frame_replacement_script("https://a.example/ha?x=1&y='2'\"><script>\\\n");
  EXPECT_NE(script.find("<iframe src=\"https://a.example/ha?x=1&amp;y=\\'2\\'&quot;&gt;&lt;script&gt;\\\\\\x0a\">"),
            std::string::npos)
      << script;
}

TEST(FrameReplacement, TheWholeDocumentHoldsTheSameFrameAndEscapesAlike) {
  EXPECT_EQ(vigilo::frame_document("https://alerts.corlith.example/ha"),
            "<!DOCTYPE html><html>"
            "<head><style>*{margin:0;padding:0}html,body{height:100%;overflow:hidden}"
            "iframe{width:100%;height:100%;border:none}</style></head>"
            "<body><iframe src=\"https://alerts.corlith.example/ha\"></iframe></body></html>");
  EXPECT_NE(vigilo::frame_document("https://a.example/ha?x=1&y=\"><script>")
                .find("<iframe src=\"https://a.example/ha?x=1&amp;y=&quot;&gt;&lt;script&gt;\">"),
            std::string::npos);
}

TEST(FrameReplacement, TellsTheEmptyDocumentFromAnyPage) {
  EXPECT_TRUE(vigilo::is_empty_document(""));
  EXPECT_TRUE(vigilo::is_empty_document("about:blank"));
  EXPECT_FALSE(vigilo::is_empty_document("https://alerts.corlith.example/ha"));
}

TEST(FrameReplacement, RunsOnlyInTheEmptyDocumentOrOnTheAlertServer) {
  constexpr const char* kStart = "https://alerts.corlith.example/ha";
  struct Case {
    const char* top;
    bool allowed;
  };
  for (const Case& c : {Case{"", true},
                        Case{"about:blank", true},
                        Case{"https://alerts.corlith.example/ha", true},
                        Case{"https://ALERTS.corlith.example:443/other?x#y", true},
                        Case{"https://alerts.corlith.example:8443/ha", false},
                        Case{"http://alerts.corlith.example/ha", false},
                        Case{"https://alerts.corlith.example.evil.example/ha", false},
                        Case{"https://evil.example/PinPoint/tessaly.html", false},
                        Case{"zarn://localhost/index.html", false},
                        Case{"about:blank#x", false},
                        Case{"data:text/html,x", false},
                        Case{"not a url", false}}) {
    EXPECT_EQ(vigilo::frame_replacement_allowed(c.top, kStart), c.allowed) << c.top;
  }
}

}  // namespace
