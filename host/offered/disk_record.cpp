#include "host/offered/disk_record.h"

#include <stdexcept>

disk_record::disk_record(size_t number, device& disk, const input_file* input)
    : number_(number), disk_(disk), size_(disk.size()), input_(input) {}

std::shared_ptr<const allocation_map> disk_record::map() const {
  map_made_([this] {
    if (!input_) {
      map_failure_ = "the module does not say which file the disk reads";
      return;
    }
    try {
      // The file's holes are looked up by what reads the disk, for the
      // bytes it reads (zeros_within), not for the whole disk up front.
      map_ = std::make_shared<const allocation_map>(*input_->file, input_->examined,
                                                    file_holes::ignored);
    } catch (const std::runtime_error& error) {
      // Without a map the disk is all the module's to read.
      map_failure_ = error.what();
    }
  });
  return map_;
}

const std::string& disk_record::map_failure() const {
  map();
  return map_failure_;
}

const zeros_source& disk_record::zeros() const {
  // From the table and the file's holes region by region, not from map():
  // a server is ready before it has read the whole table.
  zeros_made_([this] {
    zeros_.reset(input_ ? new zeros_by_region(input_->file.get(), input_->examined)
                        : new zeros_by_region(nullptr, image_examination()));
  });
  return *zeros_;
}

known_zeros disk_record::zeros_within(uint64_t from, uint64_t to) const {
  const std::shared_ptr<const allocation_map> made = map();
  return made ? ::zeros_within(*made, input_->file.get(), from, to) : known_zeros();
}

const partition_table& disk_record::partitions() const {
  table_read_([this] { table_ = read_partition_table(disk_); });
  return *table_;
}
