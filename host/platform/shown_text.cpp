#include "host/platform/shown_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "host/platform/platform.h"

namespace {

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The escape of one byte that is shown escaped, or empty for one shown as
// it is.
std::string escape_of(uint8_t byte) {
  switch (byte) {
    case 0x1B:
      return "\\e";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      // Where a backslash separates a path's folders, doubling it would
      // show every path wrong; nothing else there writes one.
      if (std::strchr(platform::kPathSeparators, '\\')) return std::string();
      return "\\\\";
  }
  if (byte >= 0x20 && byte < 0x7F) return std::string();
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// The length of the valid UTF-8 character that starts at text[at], or 0
// when none does.
size_t utf8_character_length(const std::string& text, size_t at) {
  const uint8_t lead = uint8_t(text[at]);
  if (lead < 0x80) return 1;
  // The length a lead byte announces, and the range its second byte must
  // lie in, which rules out overlong forms, surrogates and values above
  // U+10FFFF.
  size_t length = 0;
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const uint8_t second = uint8_t(text[at + 1]);
  if (second < second_low || second > second_high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (!is_continuation(uint8_t(text[at + i]))) return 0;
  return length;
}

// The code point of the valid UTF-8 character of length bytes at text[at].
uint32_t code_point(const std::string& text, size_t at, size_t length) {
  static const uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t point = uint8_t(text[at]) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) point = (point << 6) | (uint8_t(text[at + i]) & 0x3F);
  return point;
}

// Characters a terminal acts on or that reorder what it shows, although
// valid UTF-8: the C1 controls (U+009B starts a command as ESC [ does) and
// the bidirectional controls, which can make "gpj.exe" show as "exe.jpg".
bool is_hidden_control(uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

std::string unicode_escape(uint32_t point) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string escape = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) escape += kDigits[(point >> shift) & 0xF];
  return escape;
}

}  // namespace

bool is_valid_utf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_character_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string without_line_end(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string shown_line(std::string line) { return shown_text(without_line_end(std::move(line))); }

std::string shown_text(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_character_length(text, at);
    if (length > 1) {
      const uint32_t point = code_point(text, at, length);
      if (is_hidden_control(point)) {
        shown += unicode_escape(point);
      } else {
        shown.append(text, at, length);
      }
      at += length;
      continue;
    }
    const uint8_t byte = uint8_t(text[at]);
    const std::string escape = escape_of(byte);
    if (escape.empty()) {
      shown += char(byte);
    } else {
      shown += escape;
    }
    ++at;
  }
  return shown;
}

void write_shown_lines(std::FILE* stream, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += shown_text(line) + "\n";
  platform::write_text(stream, text);
}

void write_message(const std::string& message) {
  write_shown_lines(stderr, {"vhdhost: " + message});
}
