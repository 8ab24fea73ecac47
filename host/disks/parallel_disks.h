#ifndef HOST_DISKS_PARALLEL_DISKS_H_
#define HOST_DISKS_PARALLEL_DISKS_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "host/disks/opened_images.h"
#include "host/disks/plugin_module.h"
#include "host/input/file_source.h"
#include "sdk/host.h"

// The virtual disks of one source for readers on several threads at once.
// Each object the module answers is used by one thread at a time, and the
// disks of one opening share its file devices (their read-ahead and, for a
// fixed image, their unit), so a reader that runs beside another gets an
// opening of the source of its own. Openings are made and destroyed under
// the module's lock, since its open, next and children share one
// module-wide value, and read with none; each is kept for the next reader
// once it is handed back, so there are never more than readers at once.
class parallel_disks {
 public:
  // first is the opening already made; it is lent first and stays the
  // caller's. The files are those it was made from, the module and services
  // what it was made with; all must outlive this object. The module is
  // opened by no one else meanwhile, so the lock is this object's own.
  parallel_disks(const plugin_module& module, host& services, file_list files,
                 const opened_images& first);
  // No opening yet; each offers disk_count disks. module_lock is held by
  // every other opener of the module (readers of other clients), and it
  // outlives this object as the module, services and files do.
  parallel_disks(const plugin_module& module, host& services, file_list files,
                 std::mutex& module_lock, size_t disk_count);
  ~parallel_disks();
  parallel_disks(const parallel_disks&) = delete;
  parallel_disks& operator=(const parallel_disks&) = delete;

  // One opening, the borrower's alone until the loan ends.
  class loan {
   public:
    loan(parallel_disks& owner, const opened_images& images) : owner_(owner), images_(images) {}
    ~loan() { owner_.give_back(images_); }
    loan(const loan&) = delete;
    loan& operator=(const loan&) = delete;

    device& disk(size_t index) const { return images_.disk(index); }

   private:
    parallel_disks& owner_;
    const opened_images& images_;
  };

  // An idle opening, or a new one. Raises std::runtime_error as
  // opened_images does when the module cannot open the source again, or
  // when it offers other disks than before.
  loan borrow();
  // Openings made so far, the first included.
  size_t openings() const;

 private:
  void give_back(const opened_images& images);

  const plugin_module& module_;
  host& services_;
  const file_list files_;
  const size_t disk_count_;
  std::mutex own_module_lock_;
  std::mutex& module_lock_;
  // Guards made_ and idle_ alone, so that handing back never waits for an
  // opening being made.
  mutable std::mutex lock_;
  const bool first_lent_;
  std::vector<std::unique_ptr<opened_images>> made_;
  std::vector<const opened_images*> idle_;
};

#endif  // HOST_DISKS_PARALLEL_DISKS_H_
