#ifndef HOST_INPUT_IMAGE_CHECK_H_
#define HOST_INPUT_IMAGE_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/input/image_examination.h"
#include "host/input/read_only_file.h"

// One thing wrong with an image's records, found without reading its data:
// something that makes a read of its disk fail or give other bytes than the
// image holds, or a record that does not add up.
struct image_problem {
  // A short fixed name for scripts: footer_checksum, size_mismatch,
  // disk_past_file, header_cookie, header_checksum, header_outside,
  // table_outside, block_size, table_short, entries_past_file,
  // data_past_file, data_on_footer, data_on_header, data_on_table,
  // shared_data, blocks_overlap; check adds partition_table for what its
  // disk's partition table says that does not hold.
  std::string kind;
  std::optional<uint64_t> block;
  // What is wrong, as the user reads it; without the block's name.
  std::string text;

  // "block N: text", or the text alone.
  std::string line() const;
};

// The problems of an image, in the order of the records: footer, header,
// table, blocks. Nothing for a FILE that is no image: its reason says why.
std::vector<image_problem> check_image(const read_only_file& file,
                                       const image_examination& examined);

#endif  // HOST_INPUT_IMAGE_CHECK_H_
