#include "host/output/output_target.h"

#include <stdexcept>
#include <utility>

#include "host/platform/planted_link.h"

namespace {

// As many links as the system follows before it gives up.
const int kMostLinks = 40;

std::runtime_error failure(const std::string& what, const std::string& name, int error) {
  return std::runtime_error("cannot " + what + " " + name + ": " + platform::error_text(error));
}

// The folder part of path and the name in it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t separator = path.find_last_of(platform::kPathSeparators);
  if (separator == std::string::npos) return {".", path};
  // A root keeps its separator: "/x" is x in "/".
  return {path.substr(0, separator == 0 || path[separator - 1] == ':' ? separator + 1 : separator),
          path.substr(separator + 1)};
}

bool is_absolute(const std::string& path) {
  const std::string separators = platform::kPathSeparators;
  return !path.empty() &&
         (separators.find(path[0]) != std::string::npos || (path.size() > 1 && path[1] == ':'));
}

// A folder that is closed unless handed on.
class held_folder {
 public:
  held_folder() = default;
  ~held_folder() { platform::close_folder(folder_); }
  held_folder(const held_folder&) = delete;
  held_folder& operator=(const held_folder&) = delete;

  platform::folder& get() { return folder_; }
  platform::folder release() {
    platform::folder given = folder_;
    folder_.handle = platform::kNoFile;
    return given;
  }
  void replace(platform::folder other) {
    platform::close_folder(folder_);
    folder_ = other;
  }

 private:
  platform::folder folder_;
};

// Holds OUT's folder, and names in it the file the path leads to: a link at
// the path's end is followed, by vhdhost so that it can apply the rule for
// planted links, into the folder it leads to.
std::string hold_output_folder(const std::string& path, held_folder& where,
                               platform::file_status& status) {
  const std::string resolved = platform::system_resolved_path(path);
  std::pair<std::string, std::string> parts = split_path(resolved);
  if (!platform::open_folder(parts.first, where.get()))
    throw failure("open", path, platform::last_error());
  for (int links = 0;; ++links) {
    const std::string& name = parts.second;
    if (name.empty() || name == "." || name == "..")
      throw std::runtime_error("cannot write " + path + ": is a directory");
    if (!platform::status_in(where.get(), name, status))
      throw failure("open", path, platform::last_error());
    if (status.kind != platform::file_kind::link) return name;
    if (links == kMostLinks)
      throw std::runtime_error("cannot write " + path + ": too many levels of symbolic links");
    platform::file_status folder;
    if (!platform::status_of(where.get().handle, folder))
      throw failure("write", path, platform::last_error());
    if (!may_follow_link(folder, status))
      throw std::runtime_error("cannot write " + path + ": " +
                               planted_link_refusal(where.get().path + "/" + name, status.owner));
    std::string text;
    if (!platform::link_text_in(where.get(), name, text))
      throw failure("write", path, platform::last_error());
    parts = split_path(text);
    platform::folder next;
    const bool opened = is_absolute(text)
                            ? platform::open_folder(parts.first, next)
                            : platform::open_folder_in(where.get(), parts.first, next);
    if (!opened) throw failure("open", path, platform::last_error());
    where.replace(next);
  }
}

// The folder held is still where its path leads: otherwise the path was
// changed under the run, and writing on would put the disk elsewhere than
// the user can find it (or the check that it is none of the inputs would
// have looked at another file).
void refuse_moved_folder(const std::string& path, const platform::folder& where) {
  platform::file_status at_path;
  platform::file_status held;
  if (!platform::status_of(where.path, at_path) || !platform::status_of(where.handle, held) ||
      !at_path.has_identity || !held.has_identity || !(at_path.identity == held.identity))
    throw std::runtime_error("cannot write " + path + ": the path to its folder " + where.path +
                             " was changed during the run; nothing written");
}

// The permissions the new file takes from the one it replaces. The new
// file is the caller's whatever the old one's owner was: another user's
// set-user-ID or set-group-ID bit kept would make a program of the disk's
// bytes that runs as the caller (root, say), so those go, as cp drops them
// where it cannot keep the owner.
uint32_t kept_permissions(const platform::file_status& old) {
  const uint32_t kSetIds = 06000;
  return old.owner == platform::acting_user() ? old.permissions : old.permissions & ~kSetIds;
}

}  // namespace

output_target open_output_target(const std::string& path) {
  held_folder where;
  platform::file_status status;
  const std::string name = hold_output_folder(path, where, status);
  if (status.kind == platform::file_kind::directory)
    throw std::runtime_error("cannot write " + path + ": is a directory");

  output_target opened;
  if (status.kind != platform::file_kind::missing) {
    opened.file = platform::open_in_for_writing(where.get(), name);
    if (opened.file == platform::kNoFile) throw failure("write", path, platform::last_error());
    // The file opened is the one looked at: whatever took its name since is
    // not written.
    platform::file_status opened_status;
    if (!platform::status_of(opened.file, opened_status) || opened_status.kind != status.kind ||
        opened_status.has_identity != status.has_identity ||
        !(opened_status.identity == status.identity)) {
      platform::close_file(opened.file);
      throw std::runtime_error("cannot write " + path +
                               ": it was replaced during the run; nothing written");
    }
    try {
      refuse_moved_folder(path, where.get());
    } catch (...) {
      platform::close_file(opened.file);
      throw;
    }
    opened.replaces_known_file = opened_status.has_identity;
    opened.replaced = opened_status.identity;
    if (status.kind != platform::file_kind::regular) return opened;
    opened.how = output_target::mode::in_place;
    if (status.links > 1) {
      opened.in_place_reason = "it has other links";
      return opened;
    }
  }

  int error = 0;
  opened.partial = replacing_file::create(where.release(), name, error);
  if (!opened.partial) {
    if (opened.how == output_target::mode::in_place && platform::is_no_permission(error)) {
      opened.in_place_reason = "its folder cannot take a new file";
      return opened;
    }
    if (opened.file != platform::kNoFile) platform::close_file(opened.file);
    throw failure(opened.how == output_target::mode::in_place ? "write" : "create", path, error);
  }
  if (opened.file != platform::kNoFile) platform::close_file(opened.file);
  opened.file = opened.partial->file();
  opened.how = output_target::mode::replace;
  if (status.kind == platform::file_kind::regular &&
      !platform::set_permissions(opened.file, kept_permissions(status))) {
    const int reason = platform::last_error();
    opened.partial.reset();
    throw failure("write", path, reason);
  }
  return opened;
}
