#include "host/output/digest_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/output/digests.h"

namespace {

// The digests of "abc" that the algorithms' standards give.
const char* const kAbc[] = {
    "900150983cd24fb0d6963f7d28e17f72",
    "a9993e364706816aba3e25717850c26c9cd0d89d",
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
};

const std::vector<digest_algorithm> kAll = {digest_algorithm::md5, digest_algorithm::sha1,
                                            digest_algorithm::sha256, digest_algorithm::sha512};

TEST(DigestPipeline, EachThreadHashesThePiecesInOrder) {
  const std::string text = "abc";
  digest_pipeline digests(kAll);
  for (const char& each : text) digests.add(reinterpret_cast<const uint8_t*>(&each), 1);
  const std::vector<std::string> hex = digests.finish();
  ASSERT_EQ(hex.size(), 4u);
  for (size_t index = 0; index < hex.size(); ++index) EXPECT_EQ(hex[index], kAbc[index]);
}

// Buffers taken back and changed as soon as the queue allows, much faster
// than they are hashed: a thread that reads a buffer after its turn sees
// the next one's bytes.
TEST(DigestPipeline, ABufferIsFreeOnceTheQueueLimitLetsAnotherIn) {
  const size_t kBuffers = 3;
  const size_t kBytes = 1 << 16;
  std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(kBytes, 7));
  const uint8_t kRounds = 200;
  digest single(digest_algorithm::sha512);
  for (uint8_t round = 0; round < kRounds; ++round) {
    buffers[0][0] = round;
    single.add(buffers[0].data(), kBytes);
  }
  digest_pipeline digests(kAll);
  digests.limit_queue(kBuffers - 2);
  for (uint8_t round = 0; round < kRounds; ++round) {
    std::vector<uint8_t>& buffer = buffers[round % kBuffers];
    buffer[0] = round;
    digests.add(buffer.data(), kBytes);
  }
  EXPECT_EQ(digests.finish()[3], single.hex());
}

struct digest_name_case {
  const char* what;
  std::string name;
  std::string line;
};

// sha256sum escapes a backslash, a line feed and a carriage return, and
// nothing else: any other escape would make `sha256sum -c` look for
// another name.
const digest_name_case kDigestNames[] = {
    {"plain", "out.raw", "ab  out.raw\n"},
    {"backslash_line_feed_return", "a\\b\nc\rd", "\\ab  a\\\\b\\nc\\rd\n"},
    {"escape_and_tab_as_they_are", "\x1b[2J\tx", "ab  \x1b[2J\tx\n"},
    {"invalid_utf8_as_it_is", "a\xFFz", "ab  a\xFFz\n"},
    {"c1_and_bidi_as_they_are", "\xC2\x9B\xE2\x80\xAE", "ab  \xC2\x9B\xE2\x80\xAE\n"},
};

TEST(DigestLine, EscapesAsSha256sumDoes) {
  for (const digest_name_case& c : kDigestNames) {
    SCOPED_TRACE(c.what);
    const std::string line = digest_line("ab", c.name);
    EXPECT_EQ(line, c.line);
    // What the line holds after the hex and its two spaces reads back as the
    // name.
    std::string name;
    EXPECT_TRUE(unescaped_digest_name(
        line.substr(line.find("  ") + 2, line.size() - 1 - (line.find("  ") + 2)), name));
    EXPECT_EQ(name, c.name);
  }
}

TEST(DigestLine, RefusesEscapesSha256sumDoesNotWrite) {
  std::string name;
  EXPECT_FALSE(unescaped_digest_name("a\\t", name));
  EXPECT_FALSE(unescaped_digest_name("a\\", name));
}

TEST(DigestNames, AreTheOnesHashTakes) {
  for (const std::string& name : digest_names()) EXPECT_EQ(digest_name(*digest_named(name)), name);
  EXPECT_FALSE(digest_named("crc32"));
}

}  // namespace
