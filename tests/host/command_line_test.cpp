#include "host/cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/cli/command_table.h"

namespace {

struct size_case {
  const char* text;
  uint64_t value;
};

const size_case kSizes[] = {
    {"0", 0},
    {"4096", 4096},
    {"1K", 1024},
    {"1k", 1024},
    {"2kiB", 2048},
    {"3KiB", 3072},
    {"2M", 2u << 20},
    {"5MiB", 5u << 20},
    {"1G", 1ull << 30},
    {"7GiB", 7ull << 30},
    {"2T", 2ull << 40},
    {"16777215TiB", 16777215ull << 40},
    {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
};

TEST(ParseSize, ReadsBinarySuffixes) {
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  for (const size_case& c : kSizes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_size("--length", c.text, largest), c.value);
  }
}

TEST(ParseSize, RefusesOtherTextQuotingIt) {
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  for (const char* text :
       {"", "K", "k", "1KB", "1m", "1Ki", "1 K", "1P", "-1", "1.5M", "0x10", "1MiBs"}) {
    try {
      parse_size("--offset", text, largest);
      ADD_FAILURE() << "took '" << text << "'";
    } catch (const usage_error& error) {
      EXPECT_EQ(std::string(error.what()).find("--offset: not a size: '" + std::string(text) + "'"),
                0u)
          << error.what();
    }
  }
}

TEST(ParseSize, RefusesWhatDoesNotFit) {
  EXPECT_THROW(parse_size("--length", "16777216T", std::numeric_limits<uint64_t>::max()),
               usage_error);
  EXPECT_THROW(parse_size("--length", "18446744073709551616", std::numeric_limits<uint64_t>::max()),
               usage_error);
  EXPECT_THROW(parse_size("--unit", "4G", std::numeric_limits<uint32_t>::max()), usage_error);
  EXPECT_EQ(parse_size("--unit", "4194303K", std::numeric_limits<uint32_t>::max()),
            4194303ull << 10);
}

TEST(CommandLine, OptionsStandAnywhereAndDashesEndThem) {
  const command_line parsed =
      parse_command_line({"--module", "m.so", "cat", "a.vhd", "--disk", "2", "-o", "out",
                          "--offset=1K", "--", "-b.vhd", "--length"});
  EXPECT_EQ(parsed.command, find_command("cat"));
  EXPECT_EQ(parsed.module_path, "m.so");
  EXPECT_EQ(parsed.disk, 2u);
  EXPECT_EQ(parsed.output, "out");
  EXPECT_EQ(parsed.offset, 1024u);
  EXPECT_EQ(parsed.files, (std::vector<std::string>{"a.vhd", "-b.vhd", "--length"}));
  EXPECT_TRUE(parsed.show_progress);
  EXPECT_EQ(parse_command_line({"cat", "-o", "-", "--no-progress", "a"}).output, "");
  EXPECT_FALSE(parse_command_line({"cat", "--no-progress", "a"}).show_progress);
  EXPECT_EQ(parse_command_line({"list", "a", "--module", "m"}).module_path, "m");
}

TEST(CommandLine, HashesAreKeptOnceInTheOrderGiven) {
  const command_line cat = parse_command_line(
      {"cat", "--hash", "sha512", "a", "--hash=md5", "--hash", "sha512", "--partition", "5"});
  EXPECT_EQ(cat.hashes,
            (std::vector<digest_algorithm>{digest_algorithm::sha512, digest_algorithm::md5}));
  EXPECT_EQ(cat.partition, 5u);
  EXPECT_TRUE(parse_command_line({"cat", "a"}).hashes.empty());
}

TEST(CommandLine, HelpAndVersionWinWhereverTheyStand) {
  const command_line cat_help = parse_command_line({"cat", "-h"});
  EXPECT_TRUE(cat_help.help);
  EXPECT_EQ(cat_help.command, find_command("cat"));
  const command_line help = parse_command_line({"--help", "bogus"});
  EXPECT_TRUE(help.help);
  EXPECT_EQ(help.command, nullptr);
  EXPECT_TRUE(parse_command_line({"list", "a", "-V"}).version);
  EXPECT_TRUE(parse_command_line({"--version"}).version);
}

TEST(CommandLine, ServeListensOnLoopbackUnlessTold) {
  const command_line plain = parse_command_line({"serve", "a.vhd"});
  EXPECT_EQ(plain.command, find_command("serve"));
  EXPECT_EQ(plain.port, 10809);
  EXPECT_EQ(plain.bind_address, "127.0.0.1");
  EXPECT_TRUE(plain.socket_path.empty());
  EXPECT_FALSE(plain.foreground);
  const command_line told = parse_command_line(
      {"serve", "-f", "--port", "2000", "--bind", "::1", "--tls-certificates", "pki", "a.vhd"});
  EXPECT_EQ(told.port, 2000);
  EXPECT_EQ(told.bind_address, "::1");
  EXPECT_EQ(told.tls_certificates, "pki");
  EXPECT_TRUE(told.foreground);
  EXPECT_EQ(parse_command_line({"serve", "--socket", "s", "a"}).socket_path, "s");
}

TEST(CommandLine, ServeCapsItsClientsUnlessTold) {
  EXPECT_EQ(parse_command_line({"serve", "a.vhd"}).max_connections, 64u);
  EXPECT_EQ(parse_command_line({"serve", "--max-connections", "3", "a"}).max_connections, 3u);
  EXPECT_EQ(parse_command_line({"serve", "--max-connections=0", "a"}).max_connections, 0u);
}

struct error_case {
  std::vector<std::string> arguments;
  const char* message;
};

// qemu-img's spelling of --json, for the commands that take --json.
TEST(CommandLine, OutputJsonIsJson) {
  for (const char* command : {"info", "map", "check"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(parse_command_line({command, "--output=json", "a"}).json);
    EXPECT_TRUE(parse_command_line({command, "--output", "json", "a"}).json);
    EXPECT_FALSE(parse_command_line({command, "--output=human", "a"}).json);
  }
  const command_line cat = parse_command_line({"cat", "--output=json", "a"});
  EXPECT_FALSE(cat.json);
  EXPECT_EQ(cat.output, "json");
}

// The hint after a bad argument names the command's own --help.
TEST(CommandLine, ErrorsTellTheCommandTheyBelongTo) {
  const struct {
    std::vector<std::string> arguments;
    const char* command;
  } cases[] = {
      {{"cat", "a", "--bogus"}, "cat"},
      {{"--bogus", "hash", "a"}, "hash"},
      {{"map", "--disk", "x", "a"}, "map"},
      {{"copy", "a"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    try {
      parse_command_line(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const usage_error& error) {
      EXPECT_EQ(error.command(), c.command) << error.what();
    }
  }
}

TEST(CommandLine, ErrorsNameOnlyWhatWasGiven) {
  const error_case cases[] = {
      {{}, "no command given"},
      {{"copy", "a"}, "unknown command 'copy'"},
      {{"cat", "a", "--bogus"}, "unknown option '--bogus'"},
      {{"list", "--unit", "1", "a"}, "list takes no option --unit"},
      {{"cat", "a", "--disk"}, "--disk needs a value"},
      {{"cat", "--no-progress=1", "a"}, "--no-progress takes no value"},
      {{"cat"}, "cat needs at least one FILE"},
      {{"cat", "--unit", "0", "a"}, "--unit must be at least 1"},
      {{"cat", "--chunk", "0", "a"}, "--chunk must be at least 1"},
      {{"cat", "--unit", "131073", "a"},
       "--unit 131073: 2048 units a read would be more than 256 MiB"},
      {{"cat", "--chunk", "600000", "a"},
       "--chunk 600000: units of 512 bytes would make more than 256 MiB a read"},
      {{"cat", "--chunk", "2", "--unit", "256M", "a"},
       "--chunk 2 times --unit 268435456 is more than 256 MiB a read"},
      {{"cat", "--disk", "x", "a"}, "--disk: not a number: 'x'"},
      {{"cat", "-o", "", "a"}, "-o needs a file name"},
      {{"cat", "--hash", "crc32", "a"},
       "--hash: unknown digest 'crc32' (md5, sha1, sha256 or sha512)"},
      {{"cat", "--partition", "0", "a"}, "--partition: partitions are numbered from 1"},
      {{"hash", "--hash-file", "s", "a"}, "hash takes no option --hash-file"},
      {{"info", "-f", "a"}, "info takes no option -f"},
      {{"mount", "a"}, "mount needs at least one FILE and a MOUNTPOINT"},
      {{"serve", "--socket", "s", "--port", "1", "a"},
       "--socket serves on a Unix socket: it takes no --port or --bind"},
      {{"serve", "--bind", "::1", "--socket", "s", "a"},
       "--socket serves on a Unix socket: it takes no --port or --bind"},
      {{"serve", "--port", "0", "a"}, "--port must be 1 to 65535"},
      {{"serve", "--max-connections", "x", "a"}, "--max-connections: not a number: 'x'"},
      {{"serve", "--port", "65536", "a"}, "--port: too large: '65536'"},
      {{"mount", "--socket", "s", "a", "m"}, "mount takes no option --socket"},
      {{"cta", "a"}, "unknown command 'cta'; did you mean 'cat'?"},
      {{"lst", "a"}, "unknown command 'lst'; did you mean 'list'?"},
      {{"mapp", "a"}, "unknown command 'mapp'; did you mean 'map'?"},
      {{"ca", "a"}, "unknown command 'ca'; did you mean 'cat'?"},
      {{"zzzz", "a"}, "unknown command 'zzzz'"},
      {{"cat", "--lenght", "1", "a"}, "unknown option '--lenght'; did you mean '--length'?"},
      {{"--no-prgress", "cat", "a"},
       "unknown option '--no-prgress'; did you mean '--no-progress'?"},
      {{"hash", "--partitons", "a"}, "unknown option '--partitons'; did you mean '--partitions'?"},
      {{"cat", "--xyzzy", "a"}, "unknown option '--xyzzy'"},
      {{"info", "--output=xml", "a"}, "info takes no option --output"},
      {{"list", "--output=json", "a"}, "list takes no option --output"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      parse_command_line(c.arguments);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const usage_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
