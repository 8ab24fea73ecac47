#ifndef HOST_PLATFORM_SHOWN_TEXT_H_
#define HOST_PLATFORM_SHOWN_TEXT_H_

#include <string>

// How vhdhost shows text it did not write itself (file names, texts from
// images, the system's and the module's messages) in a line of text
// output, so that each message stays one line and a terminal interprets
// nothing of it: every byte below 0x20, 0x7F and every byte that is not
// part of valid UTF-8 is escaped, as \e, \n, \r, \t or \xHH, and a
// backslash becomes \\; valid UTF-8 stays as it is. A Windows name that
// holds an unpaired surrogate reaches here as its WTF-8 bytes, which are no
// valid UTF-8 and so show as \xHH each.
std::string shown_text(const std::string& text);
// A line that another program wrote, such as the module's report, shown
// without the line end it may bring, which is not part of its text.
std::string shown_line(std::string line);

// Whether text is valid UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text);

#endif  // HOST_PLATFORM_SHOWN_TEXT_H_
