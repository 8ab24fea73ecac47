#ifndef HOST_CLI_DISK_MAP_TEXT_H_
#define HOST_CLI_DISK_MAP_TEXT_H_

#include <cstdio>
#include <string>

#include "host/input/allocation_map.h"

// What `vhdhost map` prints of one disk's runs, as qemu-img map prints its
// own, so that what reads qemu-img's map reads ours. The text goes out as
// the runs come, a piece at a time, so that a map of any length is printed
// in little memory.
//
// qemu-img map --output=json: one object a line with start, length, depth,
// present, zero and data, and offset where the file holds the run. An
// unwritten run is present and zero; a hole of the file is zero and data,
// with its offset, as qemu-img gives a raw file's holes; an odd run is data
// without an offset.
//
// qemu-img map's table: a header line, then offset, length and place in
// the file, in hexadecimal, and the file, for each run with data that is
// not zeros; an odd run has '-' for its place.
class disk_map_printer {
 public:
  enum class form { table, json };
  // file is the name the table gives each run.
  disk_map_printer(std::FILE* stream, form shape, const std::string& file);
  disk_map_printer(const disk_map_printer&) = delete;
  disk_map_printer& operator=(const disk_map_printer&) = delete;

  void add(const disk_run& run);
  // Writes what is left, the JSON's closing bracket too.
  void finish();

 private:
  void add_json(const disk_run& run);
  void add_table_row(const disk_run& run);

  std::FILE* const stream_;
  const form shape_;
  const std::string file_;
  bool first_ = true;
  std::string pending_;
};

#endif  // HOST_CLI_DISK_MAP_TEXT_H_
