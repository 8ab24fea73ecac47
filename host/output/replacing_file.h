#ifndef HOST_OUTPUT_REPLACING_FILE_H_
#define HOST_OUTPUT_REPLACING_FILE_H_

#include <memory>
#include <string>

#include "host/platform/platform.h"

// A new file written beside the one it is to replace, under a fresh name of
// its own (.NAME.XXXXXX.partial), and given the target's name only once
// complete, so that a failed or interrupted run never leaves a file that
// looks complete, nor harms the one it was to replace. The folder is held
// from the start and every name is used relative to it; the partial name is
// created exclusively, so no file of anyone else's is ever written, renamed
// or removed in its place.
class replacing_file {
 public:
  // Creates the partial file beside target_name in the folder, which it
  // takes over (and closes where it fails); null, with the system's reason
  // in error, where it cannot be made.
  static std::unique_ptr<replacing_file> create(platform::folder where,
                                                const std::string& target_name, int& error);
  // Removes the partial file, if it is still the one made, unless replaced.
  ~replacing_file();
  replacing_file(const replacing_file&) = delete;
  replacing_file& operator=(const replacing_file&) = delete;

  // Open for reading and writing until replace.
  platform::file_handle file() const { return file_; }
  // The partial file's name in the target's folder.
  const std::string& partial_name() const { return partial_name_; }
  const platform::file_identity& identity() const { return identity_; }
  // Whether other is to take the same name in the same folder, however
  // each path was spelt: the second rename would replace the first file.
  bool has_target_of(const replacing_file& other) const;
  // Whether the target's name now leads to the file of that identity: a
  // name the system takes for another spelling (another case, a short
  // name) would make the rename replace it.
  bool target_is(const platform::file_identity& identity) const;

  // Closes the file and gives it the target's name, once sure that the
  // folder is still where its path leads (else the partial goes, and the
  // target is left as it was), then makes sure that the target is the file
  // written. Raises std::runtime_error naming the output as name.
  void replace(const std::string& name);

 private:
  replacing_file(platform::folder where, std::string target_name, std::string partial_name,
                 platform::file_handle file);

  // Whether the folder's path still leads to the folder held.
  bool folder_in_place() const;

  platform::folder folder_;
  const std::string target_name_;
  const std::string partial_name_;
  platform::file_handle file_;
  platform::file_identity identity_;
  bool replaced_ = false;
};

#endif  // HOST_OUTPUT_REPLACING_FILE_H_
