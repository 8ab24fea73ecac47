#include "host/output/digests.h"

#include <gcrypt.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <stdexcept>

#include "host/platform/shown_text.h"

namespace {

int library_algorithm(digest_algorithm algorithm) {
  switch (algorithm) {
    case digest_algorithm::md5:
      return GCRY_MD_MD5;
    case digest_algorithm::sha1:
      return GCRY_MD_SHA1;
    case digest_algorithm::sha256:
      return GCRY_MD_SHA256;
    case digest_algorithm::sha512:
      return GCRY_MD_SHA512;
  }
  return GCRY_MD_NONE;
}

// libgcrypt must be initialised once, before any thread uses it. Digests
// need no secure memory, whose set-up would lock pages and, for a program
// run as root, could give up privileges. It is initialised as the program
// loads, before any thread and before a command's work can have used up
// memory: its initialisation aborts the program where an allocation fails.
// The answer is what went wrong, or null.
const char* start_library() noexcept {
  if (!gcry_check_version(GCRYPT_VERSION))
    return "libgcrypt is older than the one vhdhost was built with";
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return nullptr;
}

const char* const library_failure = start_library();

void initialise_library() {
  if (library_failure) throw std::runtime_error(library_failure);
}

const digest_algorithm kAlgorithms[] = {digest_algorithm::md5, digest_algorithm::sha1,
                                        digest_algorithm::sha256, digest_algorithm::sha512};

// The algorithm's name in a tagged line, as the coreutils tools write it.
std::string tag_of(digest_algorithm algorithm) {
  std::string tag = digest_name(algorithm);
  for (char& letter : tag) letter = char(std::toupper(uint8_t(letter)));
  return tag;
}

// Hex digits, either case, as many as the algorithm's digest has.
bool is_hex_of(digest_algorithm algorithm, const std::string& text) {
  static const size_t kBytes[] = {16, 20, 32, 64};
  return text.size() == 2 * kBytes[size_t(algorithm)] &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

const std::vector<std::string>& digest_names() {
  static const std::vector<std::string> names = {"md5", "sha1", "sha256", "sha512"};
  return names;
}

std::optional<digest_algorithm> digest_named(const std::string& name) {
  const std::vector<std::string>& names = digest_names();
  for (size_t index = 0; index < names.size(); ++index)
    if (names[index] == name) return digest_algorithm(index);
  return std::nullopt;
}

std::string digest_name(digest_algorithm algorithm) { return digest_names()[size_t(algorithm)]; }

digest::digest(digest_algorithm algorithm) : algorithm_(algorithm), handle_(nullptr) {
  initialise_library();
  gcry_md_hd_t handle = nullptr;
  const gcry_error_t failure = gcry_md_open(&handle, library_algorithm(algorithm), 0);
  // As every allocation failure, told as exhausted memory naming the file.
  if (gcry_err_code(failure) == GPG_ERR_ENOMEM) throw std::bad_alloc();
  if (failure)
    throw std::runtime_error("cannot compute " + digest_name(algorithm) + ": " +
                             gcry_strerror(failure));
  handle_ = handle;
}

digest::~digest() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void digest::add(const uint8_t* data, size_t length) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, length);
}

std::string digest::hex() {
  static const char kDigits[] = "0123456789abcdef";
  const int algorithm = library_algorithm(algorithm_);
  const unsigned char* bytes = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), algorithm);
  std::string text;
  for (unsigned int at = 0; at < gcry_md_get_algo_dlen(algorithm); ++at) {
    text += kDigits[bytes[at] >> 4];
    text += kDigits[bytes[at] & 15];
  }
  return text;
}

digest_line_name digest_line_name_of(const std::string& name) {
  digest_line_name line;
  line.text.reserve(name.size());
  for (const char byte : name) {
    switch (byte) {
      case '\\':
        line.text += "\\\\";
        break;
      case '\n':
        line.text += "\\n";
        break;
      case '\r':
        line.text += "\\r";
        break;
      default:
        line.text += byte;
        continue;
    }
    line.escaped = true;
  }
  return line;
}

bool unescaped_digest_name(const std::string& text, std::string& name) {
  name.clear();
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      name += text[at];
      continue;
    }
    if (++at == text.size()) return false;
    switch (text[at]) {
      case '\\':
        name += '\\';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string digest_line(const std::string& hex, const std::string& name) {
  const digest_line_name shown = digest_line_name_of(name);
  return (shown.escaped ? "\\" : "") + hex + "  " + shown.text + "\n";
}

std::string digest_tag_line(digest_algorithm algorithm, const std::string& hex,
                            const std::string& name) {
  const digest_line_name shown = digest_line_name_of(name);
  return (shown.escaped ? "\\" : "") + tag_of(algorithm) + " (" + shown.text + ") = " + hex + "\n";
}

std::string digest_lines(const std::vector<digest_algorithm>& algorithms,
                         const std::vector<std::string>& hexes, const std::string& name,
                         bool tagged) {
  std::string lines;
  for (size_t index = 0; index < algorithms.size() && index < hexes.size(); ++index)
    lines += tagged ? digest_tag_line(algorithms[index], hexes[index], name)
                    : digest_line(hexes[index], name);
  return lines;
}

std::optional<digest_entry> parse_digest_line(std::string line) {
  untagged_form form = untagged_form::undecided;
  return parse_digest_line(std::move(line), form);
}

std::optional<digest_entry> parse_digest_line(std::string line, untagged_form& form) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t first = line.find_first_not_of(" \t");
  line.erase(0, first == std::string::npos ? line.size() : first);
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.erase(0, 1);
  digest_entry entry;
  std::optional<digest_algorithm> algorithm;
  std::string name;
  // "TAG (NAME) = HEX": the name is all between the first " (" and the
  // last ") = ", as a name may hold either.
  const size_t open = line.find(" (");
  const size_t close = line.rfind(") = ");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    for (const digest_algorithm each : kAlgorithms)
      if (line.compare(0, open, tag_of(each)) == 0) algorithm = each;
    entry.hex = line.substr(close + 4);
    name = line.substr(open + 2, close - open - 2);
    if (algorithm && !is_hex_of(*algorithm, entry.hex)) algorithm.reset();
  }
  // "HEX  NAME", "HEX *NAME" or "HEX NAME", as form allows.
  if (!algorithm) {
    const size_t space = line.find_first_of(" \t");
    if (space == std::string::npos || space + 1 == line.size()) return std::nullopt;
    entry.hex = line.substr(0, space);
    for (const digest_algorithm each : kAlgorithms)
      if (is_hex_of(each, entry.hex)) algorithm = each;
    if (!algorithm) return std::nullopt;
    // One byte after the space is a name of that byte, as sha256sum reads it.
    const bool marked =
        space + 2 < line.size() && (line[space + 1] == ' ' || line[space + 1] == '*');
    if (!marked && form == untagged_form::standard) return std::nullopt;
    if (form == untagged_form::undecided)
      form = marked ? untagged_form::standard : untagged_form::reversed;
    name = line.substr(form == untagged_form::standard ? space + 2 : space + 1);
  }
  if (!algorithm || name.empty()) return std::nullopt;
  entry.algorithm = *algorithm;
  for (char& digit : entry.hex) digit = char(std::tolower(uint8_t(digit)));
  if (!escaped) {
    entry.name = name;
  } else if (!unescaped_digest_name(name, entry.name)) {
    return std::nullopt;
  }
  return entry;
}

std::string checked_name(const std::string& name) {
  std::string others = name;
  others.erase(std::remove(others.begin(), others.end(), '\\'), others.end());
  if (shown_text(others) == others) return name;
  // Escaped, a backslash is doubled in every build, as sha256sum -c shows
  // it; shown_text leaves it alone where it separates folders (Windows).
  std::string shown = "\\";
  for (size_t at = 0;;) {
    const size_t backslash = name.find('\\', at);
    shown += shown_text(name.substr(at, backslash - at));
    if (backslash == std::string::npos) return shown;
    shown += "\\\\";
    at = backslash + 1;
  }
}
