#ifndef HOST_INPUT_INPUT_FILES_H_
#define HOST_INPUT_INPUT_FILES_H_

#include <memory>
#include <string>
#include <vector>

#include "host/input/file_source.h"
#include "host/input/image_examination.h"
#include "host/input/read_only_file.h"

// One FILE of the command line, opened if it could be, and examined once.
struct input_file {
  std::string path;                            // as given
  std::shared_ptr<const read_only_file> file;  // null when it could not be opened
  std::string failure;                         // why not, naming the path and the system's reason
  // Its records as vhdhost reads them (examine_file); for a FILE that could
  // not be opened, not opened and the failure as its reason.
  image_examination examined;
};

// Opens and examines every path in order; a file that cannot be opened is
// kept with its failure, so the others can still be used.
std::vector<input_file> open_inputs(const std::vector<std::string>& paths);

// The FILE of a file opened already, examined.
input_file input_of(std::shared_ptr<const read_only_file> file);

// What a command does with a FILE that could not be opened: list and info
// go on without it; cat and mount need every one.
enum class unopened_files { skipped, refused };

// The files that could be opened, in order: what a source hands over. With
// refused, the first FILE that could not be opened is raised as
// std::runtime_error naming it.
file_list opened_files(const std::vector<input_file>& inputs, unopened_files unopened);

#endif  // HOST_INPUT_INPUT_FILES_H_
