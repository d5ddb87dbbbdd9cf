#include <gtest/gtest.h>

#include "zarn/utf16.hpp"

namespace {

TEST(Utf16, ValidTextGoesBothWaysUnchanged) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  for (const Case& c : {Case{"", u""}, Case{"plain ascii", u"plain ascii"}, Case{"Zürich", u"Zürich"},
                        Case{"\xE2\x82\xAC 5", u"\u20AC 5"}, Case{"\xEF\xBF\xBF", u"\uFFFF"},
                        // Past the basic plane: a surrogate pair.
                        Case{"\xF0\x9F\x94\x94 alert", u"\U0001F514 alert"},
                        Case{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"}, Case{std::string("a\0b", 3), std::u16string(u"a\0b", 3)}}) {
    EXPECT_EQ(zarn::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(zarn::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(zarn::utf16_to_utf8_exact(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16, EachIllFormedPartOfUtf8BecomesOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  for (const Case& c : {
           Case{"stray continuation byte", "a\x80z", u"a\uFFFDz"},
           Case{"bytes that never occur", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
           Case{"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
           Case{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
           Case{"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"cut short at the end", "ok\xF0\x9F\x94", u"ok\uFFFD"},
           Case{"cut short by a new character", "\xE2\x82z", u"\uFFFDz"},
           Case{"cut short by another lead byte", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
       }) {
    EXPECT_EQ(zarn::utf8_to_utf16(c.utf8), c.utf16) << c.name;
  }
}

TEST(Utf16, UnpairedSurrogatesAreReplacedOrRefused) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string replaced;
  };
  for (const Case& c : {
           Case{"lone high surrogate", std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xEF\xBF\xBD" "b"},
           Case{"high surrogate at the end", std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},
           Case{"lone low surrogate", std::u16string{char16_t(0xDD14)}, "\xEF\xBF\xBD"},
           Case{"pair in the wrong order", std::u16string{char16_t(0xDD14), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(zarn::utf16_to_utf8(c.utf16), c.replaced) << c.name;
    EXPECT_FALSE(zarn::utf16_to_utf8_exact(c.utf16)) << c.name;
  }
}

TEST(Utf16, OtherSixteenBitUnitsConvertTheSame) {
  const std::basic_string<unsigned short> units = zarn::utf8_to_units<unsigned short>("\xF0\x9F\x94\x94!");
  EXPECT_EQ(units, (std::basic_string<unsigned short>{0xD83D, 0xDD14, u'!'}));
  EXPECT_EQ(zarn::units_to_utf8(std::basic_string_view<unsigned short>(units)), "\xF0\x9F\x94\x94!");
  const std::basic_string<unsigned short> lone{0xD83D};
  EXPECT_FALSE(zarn::units_to_utf8_exact(std::basic_string_view<unsigned short>(lone)));
}

}  // namespace
