#include "host/disks/parallel_disks.h"

#include <utility>

parallel_disks::parallel_disks(const plugin_module& module, host& services, file_list files,
                               const opened_images& first)
    : module_(module), services_(services), files_(std::move(files)), idle_{&first} {}

parallel_disks::loan parallel_disks::borrow() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (idle_.empty()) {
    made_.emplace_back(new opened_images(module_, services_, files_));
    idle_.push_back(made_.back().get());
  }
  const opened_images* lent = idle_.back();
  idle_.pop_back();
  return loan(*this, *lent);
}

size_t parallel_disks::openings() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return made_.size() + 1;
}

void parallel_disks::give_back(const opened_images& images) {
  const std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(&images);
}
