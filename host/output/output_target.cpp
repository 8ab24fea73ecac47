#include "host/output/output_target.h"

#include <stdexcept>

namespace {

std::runtime_error failure(const std::string& what, const std::string& name, int error) {
  return std::runtime_error("cannot " + what + " " + name + ": " + platform::error_text(error));
}

}  // namespace

output_target open_output_target(const std::string& path) {
  const std::string target = platform::link_target(path);
  platform::file_status status;
  if (!platform::status_of(target, status)) throw failure("open", path, platform::last_error());
  if (status.kind == platform::file_kind::directory)
    throw std::runtime_error("cannot write " + path + ": is a directory");

  output_target opened;
  opened.replaces_known_file = status.kind != platform::file_kind::missing && status.has_identity;
  opened.replaced = status.identity;
  if (status.kind != platform::file_kind::missing) {
    opened.file = platform::open_for_writing(target);
    if (opened.file == platform::kNoFile) throw failure("write", path, platform::last_error());
    if (status.kind != platform::file_kind::regular) return opened;
    opened.how = output_target::mode::in_place;
    if (status.links > 1) return opened;
  }

  int error = 0;
  opened.partial = replacing_file::create(target, error);
  if (!opened.partial) {
    if (opened.how == output_target::mode::in_place && platform::is_no_permission(error))
      return opened;
    if (opened.file != platform::kNoFile) platform::close_file(opened.file);
    throw failure(opened.how == output_target::mode::in_place ? "write" : "create", path, error);
  }
  if (opened.file != platform::kNoFile) platform::close_file(opened.file);
  opened.file = opened.partial->file();
  opened.how = output_target::mode::replace;
  if (status.kind == platform::file_kind::regular &&
      !platform::set_permissions(opened.file, status.permissions)) {
    const int reason = platform::last_error();
    opened.partial.reset();
    throw failure("write", path, reason);
  }
  return opened;
}
