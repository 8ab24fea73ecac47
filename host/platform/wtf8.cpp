#include "host/platform/wtf8.h"

#include <cstdint>

namespace {

const char16_t kReplacement = 0xFFFD;

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_code_point(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += char(code);
  } else if (code < 0x800) {
    text += char(0xC0 | (code >> 6));
    text += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += char(0xE0 | (code >> 12));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  } else {
    text += char(0xF0 | (code >> 18));
    text += char(0x80 | ((code >> 12) & 0x3F));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  }
}

// The code point whose WTF-8 form starts at text[at], and its length; a
// length of 0 when no valid form starts there. Unlike UTF-8, surrogates
// are taken.
uint32_t decode(const std::string& text, size_t at, size_t& length) {
  const uint8_t lead = uint8_t(text[at]);
  length = 0;
  uint32_t code = 0, smallest = 0;
  size_t needed = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2, code = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3, code = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < needed) return 0;
  for (size_t i = 1; i < needed; ++i) {
    const uint8_t next = uint8_t(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF) return 0;
  length = needed;
  return code;
}

}  // namespace

std::string wtf8_of_utf16(const char16_t* units, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    uint32_t code = units[i];
    if (is_high_surrogate(code) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
      ++i;
    }
    append_code_point(text, code);
  }
  return text;
}

std::u16string utf16_of_wtf8(const std::string& text) {
  std::u16string units;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    const uint32_t code = decode(text, at, length);
    if (length == 0) {
      units += kReplacement;
      ++at;
      continue;
    }
    if (code >= 0x10000) {
      units += char16_t(0xD800 + ((code - 0x10000) >> 10));
      units += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += char16_t(code);
    }
    at += length;
  }
  return units;
}
