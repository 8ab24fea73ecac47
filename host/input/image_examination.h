#ifndef HOST_INPUT_IMAGE_EXAMINATION_H_
#define HOST_INPUT_IMAGE_EXAMINATION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "format/vhd_examine.h"
#include "format/vhd_records.h"
#include "host/input/read_only_file.h"

struct input_file;

// What vhdhost reads of one FILE's records by itself, through the same tests
// the module's probe makes, so that it can say why a file is no image and
// describe one that is. Each FILE is examined once, when it is opened
// (open_inputs), and every command takes the examination from there.
struct image_examination {
  bool opened = false;
  vhd_format::verdict verdict = vhd_format::verdict::too_small;
  // The footer as read from the last 512 bytes; meaningful when
  // has_footer().
  vhd_format::footer footer = {};
  // The dynamic header; meaningful when has_header().
  vhd_format::dynamic_header header = {};
  // Empty for an image; otherwise why it is none, as the user reads it.
  std::string reason;

  bool is_image() const { return opened && verdict == vhd_format::verdict::image; }
  // The last 512 bytes were read and begin with "conectix".
  bool has_footer() const;
  bool has_header() const { return is_image() && footer.disk_type == vhd_format::kDynamicDisk; }
};

// Reads the footer, its copy and the dynamic header straight from the file,
// without read-ahead: at most three reads, together 2 KiB.
image_examination examine_file(const read_only_file& file);

// The examination made when input was opened; for a FILE that could not be
// opened, its failure as the reason.
const image_examination& examine_input(const input_file& input);

// The entries of a dynamic image's Block Allocation Table that name a block;
// nothing when the table lies outside the file or cannot be read whole. The
// table is read in pieces, so a table of any length takes little memory.
std::optional<uint64_t> count_allocated_blocks(const read_only_file& file,
                                               const vhd_format::dynamic_header& header);

#endif  // HOST_INPUT_IMAGE_EXAMINATION_H_
