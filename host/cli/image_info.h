#ifndef HOST_CLI_IMAGE_INFO_H_
#define HOST_CLI_IMAGE_INFO_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/host_json.h"
#include "host/input/input_files.h"
#include "host/offered/offered_disks.h"

// What `vhdhost info` says of each FILE, image or not, in the order given.
// disks is what the module offers for the files that could be opened, or
// null when it offers nothing; it gives each image its disk number, its size
// and its partition table.

// One object per FILE, every object with the same keys in the same order,
// so that a script can rely on them: those the README lists for info
// --json, made in one place (describe in image_info.cpp); a key that does
// not apply is null. Only a name that is not valid UTF-8 adds one,
// file_bytes_hex, right after file: JSON cannot hold its stray bytes.
host_json info_json(const std::vector<input_file>& inputs, const offered_disks* disks);

// info_json as text: indented, ending in a line feed; bytes that are not
// UTF-8 (in a file name, say) are replaced.
std::string info_json_text(const std::vector<input_file>& inputs, const offered_disks* disks);

// A few aligned lines per FILE, as qemu-img info prints them, with a blank
// line between files; what does not apply is left out. The lines are as they
// are, for write_shown_lines to show.
std::vector<std::string> info_lines(const std::vector<input_file>& inputs,
                                    const offered_disks* disks);

// "14.5 MiB (15204352 bytes)", as qemu-img writes sizes.
std::string size_text(uint64_t bytes);
// What info_lines says of one file's object, each a label and its value.
std::vector<std::pair<std::string, std::string>> info_fields(const host_json& info);
// "LABEL:  VALUE" lines, the values aligned, as they are.
std::vector<std::string> aligned_lines(
    const std::vector<std::pair<std::string, std::string>>& fields);

#endif  // HOST_CLI_IMAGE_INFO_H_
