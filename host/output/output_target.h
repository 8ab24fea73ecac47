#ifndef HOST_OUTPUT_OUTPUT_TARGET_H_
#define HOST_OUTPUT_OUTPUT_TARGET_H_

#include <memory>
#include <string>

#include "host/output/replacing_file.h"
#include "host/platform/platform.h"

// How a named output is written, chosen from what is there. OUT's folder is
// opened once, following the links the user gave, and every name after that
// is looked at, opened, created and renamed in the folder held: a folder of
// the path swapped during the run changes nothing that is written. A
// symbolic link at the path's end has its target written, unless it lies in
// a folder anyone may write with the sticky bit (/tmp) and was made by
// neither the caller nor the folder's owner: the kernel's rule for such
// links, applied here because vhdhost follows the link itself. A regular
// file, or none yet, is replaced by a new one made beside it, which keeps the
// old one's permissions. Where no file can be made beside it (no right to
// write the folder), or other names lead to the same file (hard links), an
// existing file is written in place. Devices, pipes and the like take the
// bytes straight as they come. A file opened is the one whose status was
// taken, in the folder the path still leads to; otherwise the output is
// refused.
struct output_target {
  enum class mode { straight, replace, in_place };

  mode how = mode::straight;
  // Open for writing; in the replace mode, the partial file's.
  platform::file_handle file = platform::kNoFile;
  // The replace mode's new file.
  std::unique_ptr<replacing_file> partial;
  // The file that will hold the bytes, where it exists already: in the
  // other modes the status of the handle opened.
  bool replaces_known_file = false;
  platform::file_identity replaced;
  // Why the in-place mode was taken, for a warning: "its folder cannot take
  // a new file" or "it has other links".
  std::string in_place_reason;
};

// Opens or creates at once, so that an output that cannot be written is
// refused before anything is read. Raises std::runtime_error naming the path
// as given and the reason; nothing is left open then.
output_target open_output_target(const std::string& path);

#endif  // HOST_OUTPUT_OUTPUT_TARGET_H_
