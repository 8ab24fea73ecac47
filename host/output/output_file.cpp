#include "host/output/output_file.h"

#include "host/output/broken_pipe.h"
#include "host/output/hole_finder.h"

output_file::output_file() : name_("standard output") {
  target_.file = platform::standard_output();
  // What cannot be looked at could be an input: it is refused rather than
  // taken for a device.
  platform::file_status status;
  if (!platform::status_of(target_.file, status))
    throw std::runtime_error("cannot tell what standard output is: " +
                             platform::error_text(platform::last_error()));
  regular_ = status.kind == platform::file_kind::regular;
  // A block device can be an input as well as a regular file can.
  target_.replaces_known_file = status.has_identity;
  target_.replaced = status.identity;
}

output_file::output_file(const std::string& path)
    : name_(path),
      target_(open_output_target(path)),
      owns_file_(true),
      regular_(target_.how != output_target::mode::straight) {
  if (target_.how == output_target::mode::replace)
    mapped_ = mapped_file_writer::for_file(target_.file, name_);
}

output_file::~output_file() {
  mapped_.reset();
  // The partial file closes and goes with its owner.
  if (owns_file_ && !target_.partial) platform::close_file(target_.file);
}

bool output_file::ends_in_file_of(const output_file& other) const {
  const platform::file_identity* mine = replaced_file();
  const platform::file_identity* theirs = other.replaced_file();
  if (mine && theirs && mine->may_be(*theirs)) return true;
  return target_.partial && other.target_.partial &&
         target_.partial->has_target_of(*other.target_.partial);
}

bool output_file::would_replace_finished(const output_file& other) const {
  if (!target_.partial) return false;
  const platform::file_identity* written =
      other.target_.partial ? &other.target_.partial->identity() : other.replaced_file();
  return written && target_.partial->target_is(*written);
}

void output_file::write(const uint8_t* data, size_t length) { write_at(data, length, length_); }

bool output_file::write_at(const uint8_t* data, size_t length, uint64_t at) {
  bool wrote = true;
  if (target_.how == output_target::mode::straight) {
    write_all(data, length);
  } else {
    empty_in_place();
    wrote = for_each_data_run(
        data, length, at, [&](size_t from, size_t run) { write_run(data + from, run, at + from); });
  }
  extend_to(at + length);
  return wrote;
}

void output_file::write_zeros_at(uint64_t length, uint64_t at) {
  if (target_.how == output_target::mode::straight) {
    const size_t zero_bytes = 1u << 20;
    if (!zeros_) zeros_.reset(new uint8_t[zero_bytes]());
    for (uint64_t left = length; left > 0;) {
      const size_t piece = size_t(left < zero_bytes ? left : zero_bytes);
      write_all(zeros_.get(), piece);
      left -= piece;
    }
  } else {
    empty_in_place();
  }
  extend_to(at + length);
}

void output_file::finish() {
  mapped_.reset();
  // A trailing stretch of zeros was never written: the length makes it.
  if (target_.how != output_target::mode::straight && !platform::set_length(target_.file, length_))
    throw failure("write");
  if (!owns_file_) return;
  owns_file_ = false;
  if (target_.partial) {
    target_.partial->replace(name_);
  } else if (!platform::close_file(target_.file)) {
    throw failure("write");
  }
}

void output_file::empty_in_place() {
  if (target_.how != output_target::mode::in_place || emptied_) return;
  if (!platform::set_length(target_.file, 0)) throw failure("write");
  emptied_ = true;
}

void output_file::extend_to(uint64_t end) {
  uint64_t known = length_;
  while (known < end && !length_.compare_exchange_weak(known, end)) {
  }
}

void output_file::write_run(const uint8_t* data, size_t length, uint64_t at) {
  if (mapped_) {
    mapped_->write_at(data, length, at);
    return;
  }
  if (at != position_ && !platform::seek_to(target_.file, at)) throw failure("write");
  write_all(data, length);
  position_ = at + length;
}

void output_file::write_all(const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t written = platform::write_some(target_.file, data, length);
    if (written < 0) {
      if (platform::is_broken_pipe(platform::last_error())) throw broken_pipe();
      throw failure("write");
    }
    data += written;
    length -= size_t(written);
  }
}

std::runtime_error output_file::failure(const std::string& what) const {
  return std::runtime_error("cannot " + what + " " + name_ + ": " +
                            platform::error_text(platform::last_error()));
}
