/*
 * Checks the command and option tables against the parser and the generated help by searching the
 * texts for the pieces each row should leave there. Most checks loop over the tables themselves,
 * so a new row is covered without an edit here; only the synopsis of cat is spelled out by hand.
 * The tests share no state.
 */
#include "host/cli/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the parser takes and what the texts say come from the same rows: an
// option a command takes is in its usage line and its help, an option it
// does not take is in neither, and the parser refuses it.
TEST(CommandTable, TextsAndParserAgreeOnEveryCommandsOptions) {
  for (const command_row& command : command_table()) {
    SCOPED_TRACE(command.name);
    const std::string help = command_help_text(command);
    // The usage part ends at the first blank line; with no blank line, find gives npos and substr
    // keeps the whole help.
    const std::string usage_line = help.substr(0, help.find("\n\n"));
    EXPECT_EQ(help.find(std::string("Usage: vhdhost [OPTIONS] ") + command.name + " "), 0u);
    EXPECT_TRUE(contains(help, command.help));
    const std::vector<const option_row*> taken = options_of(command);
    for (const option_row& option : option_table()) {
      SCOPED_TRACE(option.name);
      bool takes = false;
      // Rows are matched by address, so options_of must return pointers into option_table()
      // itself, not to copies.
      for (const option_row* row : taken) takes = takes || row == &option;
      EXPECT_EQ(contains(help, std::string(option.name) + (option.value_name ? " " : "")), takes);
      const std::string first_help_line =
          std::string(option.help).substr(0, std::string(option.help).find('\n'));
      EXPECT_TRUE(contains(usage_text(), first_help_line));
      EXPECT_EQ(contains(help, first_help_line), takes);
      // What follows expects a refusal from commands that lack the option, which cannot happen for
      // one that every command takes.
      if (option.every_command) continue;
      const std::string word = option.short_name ? option.short_name : option.name;
      EXPECT_EQ(contains(usage_line, "[" + word), takes);
      if (takes) continue;
      std::vector<std::string> arguments = {command.name, option.name};
      // The value keeps the parser from taking "a" as the option's argument, so both kinds of
      // option leave the same two operands.
      if (option.value_name) arguments.push_back("1");
      arguments.insert(arguments.end(), {"a", "b"});
      try {
        parse_command_line(arguments);
        ADD_FAILURE() << "took " << option.name;
      } catch (const usage_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(command.name) + " takes no option " + option.name);
      }
    }
  }
}

TEST(CommandTable, UsageGivesEveryCommandAndEachCommandsOwnHelpOnlyItself) {
  const std::string usage = usage_text();
  for (const command_row& command : command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(contains(usage, std::string("vhdhost [OPTIONS] ") + command.name + " "));
    EXPECT_TRUE(contains(usage, std::string("  ") + command.name + " "));
    for (const command_row& other : command_table()) {
      if (&other == &command) continue;
      EXPECT_FALSE(contains(command_help_text(command),
                            std::string("vhdhost [OPTIONS] ") + other.name + " "));
    }
  }
}

TEST(CommandTable, CatsSynopsisNamesEveryReadOption) {
  const std::string help = command_help_text(*find_command("cat"));
  for (const char* word : {"[--disk N]", "[--unit BYTES]", "[--chunk UNITS]", "[--offset BYTES]",
                           "[--length BYTES]", "[-o OUT]", "[--no-progress]", "FILE..."})
    EXPECT_TRUE(contains(help.substr(0, help.find("\n\n")), word)) << word;
}

TEST(CommandTable, EveryLineFitsATerminal) {
  std::string texts = usage_text();
  for (const command_row& command : command_table()) texts += command_help_text(command);
  size_t start = 0;
  // The length excludes the newline, so 79 characters pass and 80 fail. Text after the last
  // newline is not measured.
  for (size_t end; (end = texts.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << texts.substr(start, end - start);
}

}  // namespace
