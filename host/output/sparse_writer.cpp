#include "host/output/sparse_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeros are looked for in pieces of this size, aligned in the output: big
// enough to be worth a hole, small enough to find the zero stretches inside
// a chunk.
const uint64_t kHoleSize = 64 * 1024;

bool all_zero(const uint8_t* data, size_t length) {
  // The range equals itself shifted by one byte exactly when every byte
  // equals the first.
  return data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

std::string reason_now() { return platform::error_text(platform::last_error()); }

}  // namespace

sparse_writer::sparse_writer() : name_("standard output"), file_(platform::standard_output()) {
  platform::file_status status;
  if (platform::status_of(file_, status) && status.kind == platform::file_kind::regular) {
    replaces_known_file_ = status.has_identity;
    replaced_ = status.identity;
  }
}

sparse_writer::sparse_writer(const std::string& path) : name_(path) {
  try {
    open_named(platform::link_target(path));
  } catch (...) {
    if (file_ != platform::kNoFile) platform::close_file(file_);
    remove_partial();
    throw;
  }
  owns_file_ = true;
}

sparse_writer::~sparse_writer() {
  mapped_.reset();
  // An interrupt while the file closes removes it by its name alone.
  if (!finished_ && !partial_path_.empty()) platform::remove_on_interrupt(partial_path_);
  if (owns_file_) platform::close_file(file_);
  if (!finished_) remove_partial();
}

void sparse_writer::open_named(const std::string& target) {
  platform::file_status status;
  if (!platform::status_of(target, status))
    throw std::runtime_error("cannot open " + name_ + ": " + reason_now());
  if (status.kind == platform::file_kind::directory)
    throw std::runtime_error("cannot write " + name_ + ": is a directory");
  replaces_known_file_ = status.kind != platform::file_kind::missing && status.has_identity;
  replaced_ = status.identity;

  if (status.kind != platform::file_kind::missing) {
    file_ = platform::open_for_writing(target);
    if (file_ == platform::kNoFile) throw failure("write");
    // Devices, pipes and the like take the bytes as they come.
    if (status.kind != platform::file_kind::regular) return;
    mode_ = mode::in_place;
    if (status.links > 1) return;
  }

  // A file left by a run that could not clean up is in the way.
  const std::string partial = target + ".partial";
  platform::remove_file(partial);
  const platform::file_handle created = platform::create_for_writing(partial);
  if (created == platform::kNoFile) {
    const int error = platform::last_error();
    if (mode_ == mode::in_place && platform::is_no_permission(error)) return;
    throw std::runtime_error(std::string("cannot ") +
                             (mode_ == mode::in_place ? "write " : "create ") + name_ + ": " +
                             platform::error_text(error));
  }
  if (mode_ == mode::in_place) platform::close_file(file_);
  file_ = created;
  mode_ = mode::replace;
  partial_path_ = partial;
  target_path_ = target;
  platform::remove_on_interrupt(partial_path_, file_);
  if (status.kind == platform::file_kind::regular &&
      !platform::set_permissions(file_, status.permissions))
    throw failure("write");
  mapped_ = mapped_file_writer::for_file(partial_path_, name_);
}

void sparse_writer::write(const uint8_t* data, size_t length) { write_at(data, length, length_); }

bool sparse_writer::write_at(const uint8_t* data, size_t length, uint64_t at) {
  bool wrote = true;
  if (mode_ == mode::straight) {
    write_all(data, length);
  } else {
    if (mode_ == mode::in_place && !emptied_) {
      if (!platform::set_length(file_, 0)) throw failure("write");
      emptied_ = true;
    }
    wrote = write_data(data, length, at);
  }
  uint64_t end = length_;
  while (end < at + length && !length_.compare_exchange_weak(end, at + length)) {
  }
  return wrote;
}

// Data pieces are gathered into runs so that each run is one write.
bool sparse_writer::write_data(const uint8_t* data, size_t length, uint64_t at) {
  bool wrote = false;
  size_t run_start = 0;
  for (size_t done = 0; done < length;) {
    const size_t piece =
        size_t(std::min<uint64_t>(length - done, kHoleSize - (at + done) % kHoleSize));
    if (all_zero(data + done, piece)) {
      wrote = wrote || done > run_start;
      write_run(data + run_start, done - run_start, at + run_start);
      run_start = done + piece;
    }
    done += piece;
  }
  write_run(data + run_start, length - run_start, at + run_start);
  return wrote || length > run_start;
}

void sparse_writer::finish() {
  mapped_.reset();
  // A trailing stretch of zeros was never written: the length makes it.
  if (mode_ != mode::straight && !platform::set_length(file_, length_)) throw failure("write");
  if (owns_file_) {
    // An interrupt from here on removes the file by its name alone.
    if (mode_ == mode::replace) platform::remove_on_interrupt(partial_path_);
    owns_file_ = false;
    if (!platform::close_file(file_)) throw failure("write");
  }
  if (mode_ == mode::replace && !platform::rename_over(partial_path_, target_path_))
    throw failure("replace");
  finished_ = true;
  platform::remove_on_interrupt("");
}

void sparse_writer::write_run(const uint8_t* data, size_t length, uint64_t at) {
  if (length == 0) return;
  if (mapped_) {
    mapped_->write_at(data, length, at);
    return;
  }
  if (at != position_ && !platform::seek_to(file_, at)) throw failure("write");
  write_all(data, length);
  position_ = at + length;
}

void sparse_writer::write_all(const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t written = platform::write_some(file_, data, length);
    if (written < 0) {
      if (platform::is_broken_pipe(platform::last_error())) throw broken_pipe();
      throw failure("write");
    }
    data += written;
    length -= size_t(written);
  }
}

std::runtime_error sparse_writer::failure(const std::string& what) const {
  return std::runtime_error("cannot " + what + " " + name_ + ": " + reason_now());
}

void sparse_writer::remove_partial() noexcept {
  if (partial_path_.empty()) return;
  platform::remove_file(partial_path_);
  platform::remove_on_interrupt("");
}
