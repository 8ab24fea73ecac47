#ifndef HOST_PLATFORM_SHOWN_TEXT_H_
#define HOST_PLATFORM_SHOWN_TEXT_H_

#include <cstdio>
#include <string>
#include <vector>

// How vhdhost shows text it did not write itself (file names, texts from
// images, the system's and the module's messages) in a line of text
// output, so that each message stays one line and a terminal interprets
// nothing of it: every byte below 0x20, 0x7F and every byte that is not
// part of valid UTF-8 is escaped, as \e, \n, \r, \t or \xHH, and a
// backslash becomes \\ (but on Windows, where it separates a path's
// folders); the C1 controls (U+0080 to U+009F) and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069)
// become \uHHHH; other valid UTF-8 stays as it is. A Windows name that
// holds an unpaired surrogate reaches here as its WTF-8 bytes, which are no
// valid UTF-8 and so show as \xHH each.
std::string shown_text(const std::string& text);
// A line that another program wrote, such as the module's report, without
// the line end it may bring, which is not part of its text; shown_line shows
// it as well.
std::string without_line_end(std::string line);
std::string shown_line(std::string line);

// The one way terminal text leaves vhdhost (list, info, check, map, serve's
// list of exports and every message): each line through shown_text, then
// its line end, to standard output or error (stream). Callers hand over
// lines as they are, so that no name can be shown unescaped or twice.
void write_shown_lines(std::FILE* stream, const std::vector<std::string>& lines);
// "vhdhost: MESSAGE" on standard error, shown as above.
void write_message(const std::string& message);

// Whether text is valid UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text);

#endif  // HOST_PLATFORM_SHOWN_TEXT_H_
