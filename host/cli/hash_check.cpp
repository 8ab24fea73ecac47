// hash --check: the digest lines of each FILE verified against the disks,
// partitions and files they name, with sha256sum -c's words and exit codes.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/command_support.h"
#include "host/cli/commands.h"
#include "host/cli/disk_digests.h"
#include "host/input/file_device.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"
#include "host/input/known_zeros.h"
#include "host/output/digests.h"
#include "host/partitions/partition_table.h"
#include "host/platform/aligned_buffer.h"
#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

const size_t kReadBytes = 1u << 20;
// Longer than any digest line: the longest digest in hex, its tag and a
// name of the longest path a system takes (4096 bytes), every byte escaped.
const size_t kLongestLine = 64u << 10;

// What a line's NAME leads to: "FILE#diskN" a disk, "FILE#diskNpM" one of
// its partitions, anything else a file of that name.
struct named_target {
  std::string image;  // empty for a file
  uint32_t partition = 0;
};

// Digits only, as a number; nothing for none or too many.
std::optional<uint32_t> number_of(const std::string& digits) {
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return uint32_t(std::stoul(digits));
}

named_target target_named(const std::string& name) {
  named_target target;
  const size_t hash = name.rfind("#disk");
  if (hash == std::string::npos || hash == 0) return target;
  const std::string suffix = name.substr(hash + 5);
  const size_t p = suffix.find('p');
  if (!number_of(suffix.substr(0, p))) return target;
  if (p != std::string::npos) {
    const std::optional<uint32_t> partition = number_of(suffix.substr(p + 1));
    if (!partition || *partition == 0) return target;
    target.partition = *partition;
  }
  target.image = name.substr(0, hash);
  return target;
}

// The lines of one checksum file that are digest lines, and how many are
// not, read in pieces so that a FILE that is no list (an image given by
// mistake) takes no more memory than its lines that look like one: a line
// longer than any digest line is improper, and its bytes are not kept.
class read_list {
 public:
  std::vector<digest_entry> entries;
  size_t improper = 0;

  // The next bytes of the list.
  void add(const uint8_t* bytes, size_t length) {
    for (size_t index = 0; index < length; ++index) {
      const char letter = char(bytes[index]);
      if (letter == '\n') {
        take_line();
        continue;
      }
      if (too_long_) continue;
      if (line_.size() == kLongestLine) {
        too_long_ = true;
        line_.clear();
        line_.shrink_to_fit();
        continue;
      }
      line_ += letter;
    }
  }
  // The last line, which may have no line end.
  void finish() {
    if (!line_.empty() || too_long_) take_line();
  }

 private:
  void take_line() {
    if (too_long_) {
      too_long_ = false;
      ++improper;
      return;
    }
    // As sha256sum -c: a comment, an empty line or one with only a CR
    // (a list from Windows) is no line of either form, nor improper.
    const bool ignored = line_.empty() || line_[0] == '#' || line_ == "\r";
    if (ignored) {
      line_.clear();
      return;
    }
    if (const std::optional<digest_entry> entry = parse_digest_line(line_, form_))
      entries.push_back(*entry);
    else
      ++improper;
    line_.clear();
  }

  std::string line_;
  // The line being read is longer than kLongestLine.
  bool too_long_ = false;
  untagged_form form_ = untagged_form::undecided;
};

read_list read_digest_list(const read_only_file& file) {
  read_list list;
  aligned_buffer buffer(kReadBytes);
  for (uint64_t at = 0; at < file.size();) {
    const size_t piece = size_t(std::min<uint64_t>(kReadBytes, file.size() - at));
    file_read_failure failure;
    if (!file.read_at(at, buffer.data(), piece, &failure))
      throw std::runtime_error(file.path() + ": " + file.failure_text(failure));
    list.add(buffer.data(), piece);
    at += piece;
  }
  list.finish();
  return list;
}

// A list that comes as it is written: "-", standard input, as sha256sum -c -
// reads it, or a pipe named as a FILE (bash's <(...)), which has no size
// and no place to read at.
read_list read_stream_list(std::FILE* stream, const std::string& name) {
  read_list list;
  aligned_buffer buffer(kReadBytes);
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, kReadBytes, stream)) > 0) list.add(buffer.data(), got);
  if (std::ferror(stream)) throw std::runtime_error("cannot read " + name);
  list.finish();
  return list;
}

bool is_stream(const std::string& path) {
  platform::file_status status;
  return platform::status_of(path, status) &&
         (status.kind == platform::file_kind::pipe ||
          status.kind == platform::file_kind::character_device);
}

// The digests of a whole file, read as sha256sum reads it.
std::vector<std::string> digests_of_file(const read_only_file& file,
                                         const std::vector<digest_algorithm>& algorithms) {
  const byte_reader read = [&file](uint64_t at, size_t length, uint8_t* buffer) {
    file_read_failure failure;
    if (!file.read_at(at, buffer, length, &failure))
      throw std::runtime_error(file.path() + ": " + file.failure_text(failure));
  };
  return digests_of_bytes(read, 0, file.size(), algorithms);
}

// The images one checksum file names, opened as one source (so that the
// module is loaded once), and which disk each file's image is.
class named_images {
 public:
  named_images(const command_line& arguments, const std::vector<digest_entry>& entries) {
    std::vector<std::string> paths;
    for (const digest_entry& entry : entries) {
      const std::string image = target_named(entry.name).image;
      if (!image.empty() && std::find(paths.begin(), paths.end(), image) == paths.end())
        paths.push_back(image);
    }
    inputs_ = open_inputs(paths);
    file_list images;
    for (const input_file& input : inputs_)
      if (input.file && input.examined.is_image()) images.push_back(input.file);
    if (images.empty()) return;
    offered_.reset(new offered_images(arguments, inputs_, images));
  }

  // The disk of the image file path; raises std::runtime_error saying why
  // there is none.
  const disk_record& disk_of(const std::string& path) const {
    for (const input_file& input : inputs_) {
      if (input.path != path) continue;
      if (!input.file) throw std::runtime_error(input.failure);
      const image_examination& examined = input.examined;
      if (!examined.is_image())
        throw std::runtime_error(path + ": not a VHD image: " + examined.reason);
      if (const disk_record* disk = offered_->disks().disk_of(input)) {
        if (warned_.insert(disk->number()).second) warn_if_expanded(*disk);
        return *disk;
      }
      throw std::runtime_error(path + ": the module offers no disk of it");
    }
    throw std::runtime_error(path + ": not opened");
  }

 private:
  std::vector<input_file> inputs_;
  std::unique_ptr<offered_images> offered_;
  // The disks already said to be read short.
  mutable std::set<size_t> warned_;
};

// The digests of what name leads to, of each algorithm asked for.
std::map<digest_algorithm, std::string> digests_of_name(
    const named_images& images, const std::string& name,
    const std::vector<digest_algorithm>& algorithms) {
  const named_target target = target_named(name);
  std::vector<std::string> hexes;
  if (target.image.empty()) {
    const std::vector<input_file> inputs = open_inputs({name});
    if (!inputs[0].file) throw std::runtime_error(inputs[0].failure);
    hexes = digests_of_file(*inputs[0].file, algorithms);
  } else {
    const disk_record& disk = images.disk_of(target.image);
    const size_t index = disk.number();
    uint64_t start = 0;
    uint64_t length = disk.size();
    if (target.partition != 0) {
      const partition* chosen = find_partition(disk.partitions(), target.partition);
      if (!chosen)
        throw std::runtime_error(target.image + ": disk " + std::to_string(index) +
                                 " has no partition " + std::to_string(target.partition));
      start = chosen->start;
      length = chosen->length;
    }
    hexes = digests_of_range(disk.disk(), index, start, length, algorithms,
                             disk.zeros_within(start, start + length));
  }
  std::map<digest_algorithm, std::string> found;
  for (size_t at = 0; at < algorithms.size(); ++at) found[algorithms[at]] = hexes[at];
  return found;
}

std::string counted(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void warn(const std::string& text) { write_message(text); }

// Answers whether every line checked out; says why not as sha256sum -c does.
bool check_list(const command_line& arguments, const std::string& path, const read_list& list) {
  if (list.entries.empty()) {
    warn(path + ": no properly formatted checksum lines found");
    return false;
  }
  // Every algorithm a name is checked with, so that each is read once.
  std::map<std::string, std::vector<digest_algorithm>> wanted;
  for (const digest_entry& entry : list.entries) {
    std::vector<digest_algorithm>& algorithms = wanted[entry.name];
    if (std::find(algorithms.begin(), algorithms.end(), entry.algorithm) == algorithms.end())
      algorithms.push_back(entry.algorithm);
  }
  const named_images images(arguments, list.entries);
  std::map<std::string, std::map<digest_algorithm, std::string>> found;
  std::map<std::string, std::string> unreadable;
  size_t mismatched = 0;
  size_t unread = 0;
  for (const digest_entry& entry : list.entries) {
    if (!found.count(entry.name) && !unreadable.count(entry.name)) {
      try {
        found[entry.name] = digests_of_name(images, entry.name, wanted[entry.name]);
      } catch (const std::runtime_error& error) {
        unreadable[entry.name] = error.what();
      }
    }
    std::string verdict = "OK";
    const auto failure = unreadable.find(entry.name);
    if (failure != unreadable.end()) {
      warn(failure->second);
      verdict = "FAILED open or read";
      ++unread;
    } else if (found[entry.name][entry.algorithm] != entry.hex) {
      verdict = "FAILED";
      ++mismatched;
    }
    platform::write_text(stdout, checked_name(entry.name) + ": " + verdict + "\n");
    // Each verdict as it is known: a list of large disks takes a while.
    std::fflush(stdout);
  }
  if (list.improper)
    warn("WARNING: " + counted(list.improper, "line is", "lines are") + " improperly formatted");
  if (unread)
    warn("WARNING: " + counted(unread, "listed file", "listed files") + " could not be read");
  if (mismatched)
    warn("WARNING: " + counted(mismatched, "computed checksum did", "computed checksums did") +
         " NOT match");
  return unread == 0 && mismatched == 0;
}

}  // namespace

int run_hash_check(const command_line& arguments) {
  bool failed = false;
  for (const std::string& path : arguments.files) {
    if (path == "-") {
      if (!check_list(arguments, "'standard input'", read_stream_list(stdin, "standard input")))
        failed = true;
      continue;
    }
    if (is_stream(path)) {
      std::FILE* stream = std::fopen(path.c_str(), "rb");
      if (!stream) {
        warn("cannot open " + path + ": " + platform::error_text(platform::last_error()));
        failed = true;
        continue;
      }
      read_list list;
      try {
        list = read_stream_list(stream, path);
      } catch (...) {
        std::fclose(stream);
        throw;
      }
      std::fclose(stream);
      if (!check_list(arguments, path, list)) failed = true;
      continue;
    }
    const std::vector<input_file> inputs = open_inputs({path});
    if (!inputs[0].file) {
      warn(inputs[0].failure);
      failed = true;
      continue;
    }
    if (!check_list(arguments, path, read_digest_list(*inputs[0].file))) failed = true;
  }
  return flushed_status(failed);
}
