#ifndef HOST_CLI_DISK_MAP_TEXT_H_
#define HOST_CLI_DISK_MAP_TEXT_H_

#include <string>
#include <vector>

#include "host/input/allocation_map.h"

// What `vhdhost map` prints of one disk's runs, as qemu-img map prints its
// own, so that what reads qemu-img's map reads ours.

// qemu-img map --output=json: one object a line with start, length, depth,
// present, zero and data, and offset where the file holds the run. An
// unwritten run is present and zero; an odd run is data without an offset.
std::string disk_map_json(const std::vector<disk_run>& runs);

// qemu-img map's table: a header line, then offset, length and place in
// the file, in hexadecimal, and the file, for each run with data; an odd
// run has '-' for its place.
std::vector<std::string> disk_map_table(const std::vector<disk_run>& runs, const std::string& file);

#endif  // HOST_CLI_DISK_MAP_TEXT_H_
