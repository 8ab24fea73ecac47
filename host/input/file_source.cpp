#include "host/input/file_source.h"

#include <utility>

#include "host/input/file_device.h"

file_source::file_source(file_list files) : files_(std::move(files)) {}

void file_source::destroy() { delete this; }

item_enum* file_source::enumerate() { return new file_device_enum(files_); }

file_device_enum::file_device_enum(file_list files) : files_(std::move(files)) {}

void file_device_enum::destroy() { delete this; }

void* file_device_enum::next() {
  if (next_ == files_.size()) return nullptr;
  device* opened = new file_device(files_[next_]);
  ++next_;
  return opened;
}
