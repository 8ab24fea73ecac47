#include "host/platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct shown_case {
  const char* name;
  std::string text;
  std::string shown;
  bool valid_utf8;
};

const shown_case kCases[] = {
    {"plain_name", "disk 0.vhd", "disk 0.vhd", true},
    {"line_feed_that_would_forge_a_line", "a.vhd\nvhdhost: b", "a.vhd\\nvhdhost: b", true},
    {"carriage_return_and_tab", "a\rb\tc", "a\\rb\\tc", true},
    {"escape_that_would_clear_the_screen", "\x1b[2J", "\\e[2J", true},
    {"other_control_bytes", std::string("\x01\x1f\x7f\0z", 5), "\\x01\\x1F\\x7F\\x00z", true},
#ifdef _WIN32
    // The separator of Windows paths shows as it is; what follows it is
    // still escaped.
    {"backslash_separates_folders", "C:\\x\\\n", "C:\\x\\\\n", true},
#else
    {"backslash", "C:\\x", "C:\\\\x", true},
#endif
    {"c1_control_introducing_a_command", "a\xC2\x9B[2J", "a\\u009B[2J", true},
    {"c1_first_and_last", "\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009F\xC2\xA0", true},
    {"right_to_left_override", "gpj\xE2\x80\xAE.exe", "gpj\\u202E.exe", true},
    {"other_bidi_controls", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
     "\\u061C\\u200E\\u200F\\u202A\\u2066\\u2069", true},
    {"neighbours_of_bidi_controls_stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA",
     "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA", true},
    {"utf8_stays", "日本 é \xF0\x9F\x98\x80", "日本 é \xF0\x9F\x98\x80", true},
    {"stray_byte", "a\xFFz", "a\\xFFz", false},
    {"stray_continuation", "\x80", "\\x80", false},
    {"lead_without_its_continuation", "\xC3(", "\\xC3(", false},
    {"cut_short_at_the_end", "\xE6\x97", "\\xE6\\x97", false},
    {"overlong_slash", "\xC0\xAF", "\\xC0\\xAF", false},
    {"overlong_three_bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF", false},
    {"surrogate_as_wtf8", "\xED\xA0\x80", "\\xED\\xA0\\x80", false},
    {"above_u10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", false},
    {"valid_after_invalid", "\xFF日", "\\xFF日", false},
};

TEST(ShownText, EscapesControlBytesAndWhatIsNotUtf8) {
  for (const shown_case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_text(c.text), c.shown);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid_utf8);
  }
}

// A line from another program loses its own line end, and only that.
TEST(ShownText, LineLosesOnlyItsOwnLineEnd) {
  EXPECT_EQ(shown_line("Exception in a.cpp(3): x\n"), "Exception in a.cpp(3): x");
  EXPECT_EQ(shown_line("two\nlines\n"), "two\\nlines");
  EXPECT_EQ(shown_line("no end"), "no end");
}

}  // namespace
