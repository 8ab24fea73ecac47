#include "host/platform/wtf8.h"

#include <gtest/gtest.h>

#include <string>

#include "host/platform/shown_text.h"

namespace {

struct name_case {
  const char* name;
  std::u16string utf16;
  std::string wtf8;
  // How text output shows it.
  std::string shown;
};

const name_case kNames[] = {
    {"ascii", u"a.vhd", "a.vhd", "a.vhd"},
    {"beyond_ascii", u"日本 é", "日本 é", "日本 é"},
    {"surrogate_pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"unpaired_high_surrogate", u"a\xD800z", "a\xED\xA0\x80z", "a\\xED\\xA0\\x80z"},
    {"unpaired_low_surrogate_at_the_end", u"a\xDC00", "a\xED\xB0\x80", "a\\xED\\xB0\\x80"},
    {"pair_in_the_wrong_order", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80",
     "\\xED\\xB0\\x80\\xED\\xA0\\x80"},
};

// Every name the system gives goes back to it unchanged, and an unpaired
// surrogate shows as the escaped bytes of its WTF-8 form.
TEST(Wtf8, NamesGoBackUnchangedAndShowEscaped) {
  for (const name_case& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wtf8_of_utf16(c.utf16.data(), c.utf16.size()), c.wtf8);
    EXPECT_EQ(utf16_of_wtf8(c.wtf8), c.utf16);
    EXPECT_EQ(shown_text(c.wtf8), c.shown);
  }
}

// Bytes that begin no character become U+FFFD, one for each.
TEST(Wtf8, StrayBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16_of_wtf8("a\xFF\xC0\xAFz"), u"a\xFFFD\xFFFD\xFFFDz");
  EXPECT_EQ(utf16_of_wtf8("\xE6\x97"), u"\xFFFD\xFFFD");
}

}  // namespace
