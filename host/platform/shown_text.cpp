#include "host/platform/shown_text.h"

#include <cstddef>
#include <cstdint>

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

}  // namespace

bool is_valid_utf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_character_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string shown_line(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return shown_text(line);
}

std::string shown_text(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8_character_length(text, at);
    if (length > 1) {
      shown.append(text, at, length);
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
