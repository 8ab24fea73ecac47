#ifndef HOST_OUTPUT_DIGESTS_H_
#define HOST_OUTPUT_DIGESTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The message digests vhdhost computes over the bytes it reads, by
// libgcrypt.
enum class digest_algorithm { md5, sha1, sha256, sha512 };

// "md5", "sha1", "sha256" or "sha512": the names --hash takes, in that order.
const std::vector<std::string>& digest_names();
std::optional<digest_algorithm> digest_named(const std::string& name);
std::string digest_name(digest_algorithm algorithm);

// One running digest: bytes in, the digest in lower-case hex out.
class digest {
 public:
  // Raises std::runtime_error when the library refuses the algorithm (as a
  // system in FIPS mode refuses md5).
  explicit digest(digest_algorithm algorithm);
  ~digest();
  digest(const digest&) = delete;
  digest& operator=(const digest&) = delete;

  void add(const uint8_t* data, size_t length);
  // The digest of everything added; nothing may be added after.
  std::string hex();

 private:
  const digest_algorithm algorithm_;
  // libgcrypt's handle, kept out of this header.
  void* handle_;
};

// A name as a digest line holds it, escaped exactly as sha256sum escapes:
// a backslash, a line feed and a carriage return become \\, \n and \r, and
// every other byte stays as it is, so that `sha256sum -c` reads back the name
// the line was written for. escaped says whether any byte was, in which case
// the line starts with a backslash.
struct digest_line_name {
  std::string text;
  bool escaped = false;
};
digest_line_name digest_line_name_of(const std::string& name);
// The name a line's escaped text stands for; false for an escape sha256sum
// would not have written (a line without its leading backslash holds its
// name as it is, with nothing to undo).
bool unescaped_digest_name(const std::string& text, std::string& name);

// "HEX  NAME\n", as sha256sum writes it, with the escaping above.
std::string digest_line(const std::string& hex, const std::string& name);
// "SHA256 (NAME) = HEX", as sha256sum --tag writes it (the BSD form, which
// names the algorithm), escaped as digest_line escapes.
std::string digest_tag_line(digest_algorithm algorithm, const std::string& hex,
                            const std::string& name);
// A line for each digest of name, hexes in the order of algorithms, in
// either form.
std::string digest_lines(const std::vector<digest_algorithm>& algorithms,
                         const std::vector<std::string>& hexes, const std::string& name,
                         bool tagged);

// What one line of a checksum file says: either form above, as sha256sum,
// md5sum and vhdhost write them ("HEX *NAME" too, sha256sum's binary mode).
// A line without a tag is of the algorithm its digest's length names.
struct digest_entry {
  digest_algorithm algorithm = digest_algorithm::sha256;
  std::string hex;   // lower case
  std::string name;  // unescaped
};
// Which untagged form the lines of one list have taken, as sha256sum -c
// tells them: "HEX  NAME" (or "HEX *NAME"), or md5 -r's "HEX NAME", with one
// space or tab. The first untagged line decides; later in that list a
// "HEX NAME" line is improper, and a "HEX  NAME" line's name starts with the
// second space (so that no one can rename a file to one with a leading
// space to slip a line past the check).
enum class untagged_form { undecided, standard, reversed };
// Nothing for a line that is neither form; a trailing CR is no part of it,
// nor are spaces or tabs in front. form is the list's, decided here by its
// first untagged line.
std::optional<digest_entry> parse_digest_line(std::string line, untagged_form& form);
// A line read on its own, as the first of its list.
std::optional<digest_entry> parse_digest_line(std::string line);
// NAME as sha256sum -c shows it before ": OK": as it is when nothing but a
// backslash would need an escape, else escaped as terminal text is (see
// shown_text) behind a backslash. Unlike sha256sum, which escapes only a
// line feed there, a carriage return or any other control byte is escaped
// too: the line goes to a terminal.
std::string checked_name(const std::string& name);

#endif  // HOST_OUTPUT_DIGESTS_H_
