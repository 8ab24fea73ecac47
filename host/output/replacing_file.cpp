#include "host/output/replacing_file.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>

namespace {

// Names tried before a folder full of clashes is given up on.
const int kNameTries = 100;

std::string partial_name_for(const std::string& target_name, std::mt19937_64& draw) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string tag;
  for (int i = 0; i < 6; ++i) tag += kLetters[draw() % (sizeof kLetters - 1)];
  return "." + target_name + "." + tag + ".partial";
}

std::runtime_error replace_failure(const std::string& name, const std::string& reason) {
  return std::runtime_error("cannot replace " + name + ": " + reason);
}

}  // namespace

std::unique_ptr<replacing_file> replacing_file::create(platform::folder where,
                                                       const std::string& target_name, int& error) {
  // Several runs started at once draw differently, where the device draws
  // the same each time (some Windows runtimes).
  std::random_device device;
  std::mt19937_64 draw(device() ^
                       uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string name = partial_name_for(target_name, draw);
    const platform::file_handle file = platform::create_in(where, name);
    if (file == platform::kNoFile) {
      error = platform::last_error();
      if (!platform::is_name_taken(error)) break;
      continue;
    }
    try {
      return std::unique_ptr<replacing_file>(new replacing_file(where, target_name, name, file));
    } catch (...) {
      // Memory ran out before the file had its owner, who would remove it.
      platform::file_status status;
      const bool known = platform::status_of(file, status);
      platform::close_file(file);
      if (known) platform::remove_in(where, name, status.identity);
      platform::keep_on_interrupt();
      platform::close_folder(where);
      throw;
    }
  }
  platform::close_folder(where);
  return nullptr;
}

replacing_file::replacing_file(platform::folder where, std::string target_name,
                               std::string partial_name, platform::file_handle file)
    : folder_(std::move(where)),
      target_name_(std::move(target_name)),
      partial_name_(std::move(partial_name)),
      file_(file) {
  platform::file_status status;
  if (platform::status_of(file_, status)) identity_ = status.identity;
  platform::remove_on_interrupt(folder_, partial_name_, identity_, file_);
}

replacing_file::~replacing_file() {
  if (file_ != platform::kNoFile) {
    // An interrupt while the file closes removes it by its name alone.
    platform::remove_on_interrupt(folder_, partial_name_, identity_);
    platform::close_file(file_);
  }
  if (!replaced_) platform::remove_in(folder_, partial_name_, identity_);
  platform::keep_on_interrupt();
  platform::close_folder(folder_);
}

void replacing_file::replace(const std::string& name) {
  // An interrupt from here on removes the file by its name alone.
  platform::remove_on_interrupt(folder_, partial_name_, identity_);
  // The partial name is the file written: nothing else takes the target's
  // name.
  platform::file_status status;
  if (!platform::status_in(folder_, partial_name_, status) || !(status.identity == identity_))
    throw replace_failure(name, "its partial file " + partial_name_ + " was replaced");
  // A folder moved away, or a folder of its path swapped for a link, would
  // leave the copy where the user does not look for it.
  if (!folder_in_place()) throw replace_failure(name, "its folder was moved during the copy");
  const platform::file_handle file = file_;
  file_ = platform::kNoFile;
  if (!platform::rename_in(folder_, partial_name_, file, target_name_))
    throw replace_failure(name, platform::error_text(platform::last_error()));
  replaced_ = true;
  platform::keep_on_interrupt();
  // What took the name is what was written, and the name is where the
  // output's path leads: the folder was not moved away meanwhile.
  if (!platform::status_in(folder_, target_name_, status) || !(status.identity == identity_))
    throw replace_failure(name, "another file took its name");
  if (!folder_in_place()) throw replace_failure(name, "its folder was moved during the copy");
}

bool replacing_file::folder_in_place() const {
  platform::file_status at_path;
  platform::file_status held;
  return platform::status_of(folder_.path, at_path) && platform::status_of(folder_.handle, held) &&
         at_path.has_identity && at_path.identity == held.identity;
}

bool replacing_file::has_target_of(const replacing_file& other) const {
  if (target_name_ != other.target_name_) return false;
  platform::file_status mine;
  platform::file_status theirs;
  // A folder that cannot be looked at is taken for the same one: the caller
  // refuses rather than risk one file replacing the other.
  if (!platform::status_of(folder_.handle, mine) ||
      !platform::status_of(other.folder_.handle, theirs) || !mine.has_identity ||
      !theirs.has_identity)
    return true;
  return mine.identity.may_be(theirs.identity);
}

bool replacing_file::target_is(const platform::file_identity& identity) const {
  platform::file_status status;
  return platform::status_in(folder_, target_name_, status) && status.has_identity &&
         status.identity.may_be(identity);
}
