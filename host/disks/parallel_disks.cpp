#include "host/disks/parallel_disks.h"

#include <stdexcept>
#include <string>
#include <utility>

parallel_disks::parallel_disks(const plugin_module& module, host& services, file_list files,
                               const opened_images& first)
    : module_(module),
      services_(services),
      files_(std::move(files)),
      disk_count_(first.disk_count()),
      module_lock_(own_module_lock_),
      first_lent_(true),
      idle_{&first} {}

parallel_disks::parallel_disks(const plugin_module& module, host& services, file_list files,
                               std::mutex& module_lock, size_t disk_count)
    : module_(module),
      services_(services),
      files_(std::move(files)),
      disk_count_(disk_count),
      module_lock_(module_lock),
      first_lent_(false) {}

parallel_disks::~parallel_disks() {
  const std::lock_guard<std::mutex> hold(module_lock_);
  made_.clear();
}

parallel_disks::loan parallel_disks::borrow() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!idle_.empty()) {
      const opened_images* lent = idle_.back();
      idle_.pop_back();
      return loan(*this, *lent);
    }
  }
  const std::lock_guard<std::mutex> hold_module(module_lock_);
  std::unique_ptr<opened_images> opening(new opened_images(module_, services_, files_));
  // The files do not change while they are read, so every opening offers
  // the same disks; one that did not would read another disk's bytes.
  if (opening->disk_count() != disk_count_)
    throw std::runtime_error("the module offers " + std::to_string(opening->disk_count()) +
                             " disks now, " + std::to_string(disk_count_) + " before");
  const std::lock_guard<std::mutex> hold(lock_);
  made_.push_back(std::move(opening));
  return loan(*this, *made_.back());
}

size_t parallel_disks::openings() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return made_.size() + (first_lent_ ? 1 : 0);
}

void parallel_disks::give_back(const opened_images& images) {
  const std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(&images);
}
