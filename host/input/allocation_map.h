#ifndef HOST_INPUT_ALLOCATION_MAP_H_
#define HOST_INPUT_ALLOCATION_MAP_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "host/input/image_examination.h"
#include "host/input/read_only_file.h"

// Where the bytes of an image's virtual disk come from, as vhdhost reads the
// footer, the dynamic header and the table by itself. The module's reads
// follow the same entries, so a consumer may take an allocated run straight
// from the file and an unwritten run as zeros; an odd run must be read
// through the module, which alone decides what such a read gives.

enum class run_state {
  unwritten,  // a dynamic block never written: reads as zeros
  allocated,  // the disk's bytes are the file's from file_offset on
  odd,        // anything else: read it through the module
  // Allocated, but the file's bytes from file_offset on are a hole the file
  // system keeps: they read as zeros, and the image stores nothing there.
  file_hole,
};

struct disk_run {
  uint64_t start = 0;  // byte of the virtual disk
  uint64_t length = 0;
  run_state state = run_state::odd;
  uint64_t file_offset = 0;  // allocated and file_hole runs only
};

// Runs whose bytes lie in the file at file_offset.
inline bool lies_in_file(run_state state) {
  return state == run_state::allocated || state == run_state::file_hole;
}
// Runs that read as zeros without asking the module.
inline bool reads_as_zeros(run_state state) {
  return state == run_state::unwritten || state == run_state::file_hole;
}

// Where the data of one block of a dynamic image lies, and what is in the
// way of reading it from there. The data follows at least one bitmap
// sector, so it never reaches the footer copy in the first 512 bytes.
enum class block_place {
  unwritten,         // entry 0xFFFFFFFF
  in_file,           // inside the file, clear of the records
  entry_unreadable,  // the entry itself lies past the end of the file
  past_file,         // the data reaches past the end of the file
  on_footer,         // the data overlaps the footer in the last 512 bytes
  on_header,         // the data overlaps the dynamic header
  on_table,          // the data overlaps the table
};

struct block_entry {
  uint64_t block = 0;
  uint32_t entry = 0;  // in host order
  block_place place = block_place::unwritten;
  // The bytes a read of the block's part of the disk reaches: whole sectors
  // behind the sector bitmap, the last block cut at the disk's end.
  uint64_t data_offset = 0;
  uint64_t data_length = 0;
};

// The bytes of the dynamic header as it lies in the file.
const uint64_t kDynamicHeaderBytes = 1024;

// Blocks of the disk the table has entries for: those below both the disk's
// end and max_table_entries. Zero when the block size is zero.
uint64_t blocks_with_entries(const vhd_format::footer& footer,
                             const vhd_format::dynamic_header& header);

// Calls visit for each block that has an entry, in order, reading the table
// in pieces; entries that lie past the end of the file are entry_unreadable.
// For a dynamic image with a block size that is a non-zero multiple of 512.
// Raises std::runtime_error naming the file when the system fails to read a
// part of the table that lies inside it.
void walk_blocks(const read_only_file& file, const vhd_format::footer& footer,
                 const vhd_format::dynamic_header& header,
                 const std::function<void(const block_entry&)>& visit);
// The same for the blocks from first_block to before end_block alone,
// reading only their entries.
void walk_blocks(const read_only_file& file, const vhd_format::footer& footer,
                 const vhd_format::dynamic_header& header, uint64_t first_block, uint64_t end_block,
                 const std::function<void(const block_entry&)>& visit);

// Whether the file's own holes are looked for: where a fixed image's data,
// or an allocated block's, lies in a hole of the file, the run is a
// file_hole. Only holes within those bytes count, never the footer, the
// header or the table; a file that does not answer, or whose size is not
// the one it was opened with, has none.
enum class file_holes { ignored, found };

// Calls visit with the runs of the disk, each once it is whole, so that a
// caller can print a disk's map without holding it. The runs cover the disk
// from 0 to its size without gaps, in order; neighbours of one state are
// merged, those in the file only where the file offsets continue. None for
// a FILE that is no image. Raises as walk_blocks does.
void walk_runs(const read_only_file& file, const image_examination& examined, file_holes holes,
               const std::function<void(const disk_run&)>& visit);

// The part of run within the bytes [from, to) of the disk, counted from
// from, as a device of those bytes alone (a partition) would map it; the
// file offset moves with the cut start. False when none of it is.
bool run_within(const disk_run& run, uint64_t from, uint64_t to, disk_run& cut);
// The same for each of runs.
std::vector<disk_run> runs_within(const std::vector<disk_run>& runs, uint64_t from, uint64_t to);

// The runs of walk_runs, held.
class allocation_map {
 public:
  // A file that changed size while its holes were looked for is mapped
  // again without them.
  allocation_map(const read_only_file& file, const image_examination& examined,
                 file_holes holes = file_holes::found);
  // The runs of the bytes [from, to) of the disk alone, cut to them, from
  // the table's entries for the blocks they reach (none of the file's
  // holes): a reader of part of a large disk reads only that part of the
  // table. runs() and stored_bytes() are then of those bytes.
  allocation_map(const read_only_file& file, const image_examination& examined, uint64_t from,
                 uint64_t to);

  uint64_t disk_size() const { return disk_size_; }
  const std::vector<disk_run>& runs() const { return runs_; }
  // Bytes of the disk that do not read as zeros by the map: what the image
  // stores for it.
  uint64_t stored_bytes() const;
  // The run that holds byte position of the disk; null at or past its end.
  const disk_run* run_at(uint64_t position) const;

 private:
  uint64_t disk_size_ = 0;
  std::vector<disk_run> runs_;
};

#endif  // HOST_INPUT_ALLOCATION_MAP_H_
