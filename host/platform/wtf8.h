#ifndef HOST_PLATFORM_WTF8_H_
#define HOST_PLATFORM_WTF8_H_

#include <cstddef>
#include <string>

// Windows names are UTF-16 that need not be valid: a surrogate may stand
// alone. vhdhost keeps them as WTF-8, UTF-8 that writes such a surrogate as
// the three bytes its value would take, so that every name the system gives
// goes back to it unchanged. (They are no valid UTF-8: text output shows
// them as \xHH each.)
std::string wtf8_of_utf16(const char16_t* units, size_t count);
// The reverse; a byte that begins no character, as text from elsewhere may
// hold, becomes U+FFFD.
std::u16string utf16_of_wtf8(const std::string& text);

#endif  // HOST_PLATFORM_WTF8_H_
