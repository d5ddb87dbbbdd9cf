#include <gtest/gtest.h>

#include "application.hpp"

namespace {

TEST(AlertLine, OneAlertIsAlwaysExactlyOneLine) {
  struct Case {
    const char* name;
    const char* line;
  };
  for (const Case& c : {Case{"Fire alarm, Building C", "[VigiloGuard] Alert: Fire alarm, Building C\n"},
                        Case{"Feueralarm – Geb\u00e4ude \u00c4 \u2728", "[VigiloGuard] Alert: Feueralarm – Geb\u00e4ude \u00c4 \u2728\n"},
                        Case{"A\nB", "[VigiloGuard] Alert: A B\n"},
                        Case{"A\r\n[VigiloGuard] Alert: B", "[VigiloGuard] Alert: A  [VigiloGuard] Alert: B\n"},
                        Case{"tab\there", "[VigiloGuard] Alert: tab here\n"},
                        Case{"\x1b[2J\x1b]0;x\x07", "[VigiloGuard] Alert:  [2J ]0;x \n"},
                        Case{"del\x7f", "[VigiloGuard] Alert: del \n"},
                        Case{"nel\u0085c1\u009b", "[VigiloGuard] Alert: nel c1 \n"},
                        Case{"ls\u2028ps\u2029end", "[VigiloGuard] Alert: ls ps end\n"},
                        Case{"", "[VigiloGuard] Alert: \n"}}) {
    EXPECT_EQ(vigilo::alert_log_line(c.name), c.line) << c.name;
  }
  // A NUL inside the name is replaced too, not an end of the text.
  EXPECT_EQ(vigilo::alert_log_line(std::string_view("a\0b", 3)), "[VigiloGuard] Alert: a b\n");
}

}  // namespace
