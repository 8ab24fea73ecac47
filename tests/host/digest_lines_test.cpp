#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/output/digests.h"

namespace {

const std::string kSha256(64, 'a');
const std::string kMd5(32, 'b');

// Every line vhdhost writes reads back to the name and digest it was made
// of, in both forms, whatever bytes the name holds.
TEST(DigestLines, EachFormReadsBackToItsNameAndDigest) {
  const std::string names[] = {"disk.vhd#disk0", "a b",      "back\\slash",  "line\nfeed",
                               "cr\rx",          "\x1b[31m", "tab\tand\x01", "caf\xc3\xa9",
                               "bad\xff",        "(x) = y"};
  for (const std::string& name : names) {
    for (const std::string& line :
         {digest_line(kSha256, name), digest_tag_line(digest_algorithm::sha256, kSha256, name)}) {
      ASSERT_EQ(line.back(), '\n');
      const std::optional<digest_entry> entry = parse_digest_line(line.substr(0, line.size() - 1));
      ASSERT_TRUE(entry) << line;
      EXPECT_EQ(entry->name, name) << line;
      EXPECT_EQ(entry->hex, kSha256);
      EXPECT_EQ(entry->algorithm, digest_algorithm::sha256);
    }
  }
}

TEST(DigestLines, TheTagNamesTheAlgorithmAsCoreutilsDoes) {
  EXPECT_EQ(digest_tag_line(digest_algorithm::md5, kMd5, "x"), "MD5 (x) = " + kMd5 + "\n");
  EXPECT_EQ(digest_tag_line(digest_algorithm::sha256, kSha256, "a\nb"),
            "\\SHA256 (a\\nb) = " + kSha256 + "\n");
}

// The lines other tools write: sha256sum's binary mode, CR LF ends, upper
// case digits; the algorithm of an untagged line is its digest's length.
TEST(DigestLines, ReadsWhatOtherToolsWrite) {
  struct {
    std::string line;
    digest_algorithm algorithm;
    std::string name;
  } cases[] = {
      {kMd5 + "  file", digest_algorithm::md5, "file"},
      {kSha256 + " *file", digest_algorithm::sha256, "file"},
      {kSha256 + " file", digest_algorithm::sha256, "file"},
      {kSha256 + "\tfile", digest_algorithm::sha256, "file"},
      {" \t" + kSha256 + "  file", digest_algorithm::sha256, "file"},
      {kSha256 + "  file\r", digest_algorithm::sha256, "file"},
      {std::string(128, 'C') + "  f", digest_algorithm::sha512, "f"},
      {"SHA1 (x y) = " + std::string(40, 'd'), digest_algorithm::sha1, "x y"},
      {"\\" + kSha256 + "  a\\\\b", digest_algorithm::sha256, "a\\b"},
  };
  for (const auto& each : cases) {
    const std::optional<digest_entry> entry = parse_digest_line(each.line);
    ASSERT_TRUE(entry) << each.line;
    EXPECT_EQ(entry->algorithm, each.algorithm) << each.line;
    EXPECT_EQ(entry->name, each.name) << each.line;
  }
  EXPECT_EQ(parse_digest_line(std::string(128, 'C') + "  f")->hex, std::string(128, 'c'));
}

TEST(DigestLines, RefusesWhatIsNoDigestLine) {
  const std::string lines[] = {"",
                               "garbage",
                               kSha256 + " ",
                               std::string(63, 'a') + "  file",
                               std::string(64, 'g') + "  file",
                               "SHA256 (x) = " + kMd5,
                               "CRC32 (x) = 12345678",
                               "\\" + kSha256 + "  bad\\q",
                               "\\" + kSha256 + "  cut\\x4"};
  for (const std::string& line : lines) EXPECT_FALSE(parse_digest_line(line)) << line;
}

// The first untagged line of a list decides its form, as in sha256sum -c:
// after "HEX  NAME" a "HEX NAME" line is improper, and after "HEX NAME" the
// name of a "HEX  NAME" line starts with its second space.
TEST(DigestLines, TheFirstUntaggedLineDecidesTheForm) {
  untagged_form standard = untagged_form::undecided;
  ASSERT_TRUE(parse_digest_line("SHA256 (x) = " + kSha256, standard));
  EXPECT_EQ(standard, untagged_form::undecided);
  ASSERT_TRUE(parse_digest_line(kSha256 + "  a", standard));
  EXPECT_EQ(standard, untagged_form::standard);
  EXPECT_FALSE(parse_digest_line(kSha256 + " b", standard));
  EXPECT_EQ(parse_digest_line(kSha256 + " *c", standard)->name, "c");

  untagged_form reversed = untagged_form::undecided;
  EXPECT_EQ(parse_digest_line(kSha256 + " a", reversed)->name, "a");
  EXPECT_EQ(reversed, untagged_form::reversed);
  EXPECT_EQ(parse_digest_line(kSha256 + "  b", reversed)->name, " b");
  EXPECT_EQ(parse_digest_line(kSha256 + " *c", reversed)->name, "*c");
}

// As sha256sum -c shows names: a backslash alone needs no escape there.
TEST(DigestLines, CheckedNamesAreEscapedOnlyForMoreThanABackslash) {
  EXPECT_EQ(checked_name("a\\b"), "a\\b");
  EXPECT_EQ(checked_name("x\ny"), "\\x\\ny");
  EXPECT_EQ(checked_name("a\\b\n"), "\\a\\\\b\\n");
  EXPECT_EQ(checked_name("plain"), "plain");
}

}  // namespace
