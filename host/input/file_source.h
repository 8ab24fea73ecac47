#ifndef HOST_INPUT_FILE_SOURCE_H_
#define HOST_INPUT_FILE_SOURCE_H_

#include <memory>
#include <vector>

#include "host/input/read_only_file.h"
#include "sdk/item_enum.h"
#include "sdk/source.h"

typedef std::vector<std::shared_ptr<const read_only_file>> file_list;

// The source handed to the module: one device per file, in the order given.
// The files are opened before the source is made, so a file that cannot be
// opened is reported before the module sees anything.
class file_source final : public source {
 public:
  explicit file_source(file_list files);

  void destroy() override;
  item_enum* enumerate() override;

 private:
  ~file_source() {}

  const file_list files_;
};

// Yields a new file device for each file in turn, then null. Devices share
// their file, so they may outlive the source and the enumerator.
class file_device_enum final : public item_enum {
 public:
  explicit file_device_enum(file_list files);

  void destroy() override;
  void* next() override;

 private:
  ~file_device_enum() {}

  const file_list files_;
  size_t next_ = 0;
};

#endif  // HOST_INPUT_FILE_SOURCE_H_
