#ifndef HOST_PARTIAL_FILE_H_
#define HOST_PARTIAL_FILE_H_

#include <cstdint>
#include <string>

// The name a regular output file is written under until it is complete.
class partial_file {
 public:
  explicit partial_file(const std::string& path);
  // Removes the partial file unless it was completed.
  ~partial_file();
  partial_file(const partial_file&) = delete;
  partial_file& operator=(const partial_file&) = delete;

  const std::string& path() const { return partial_path_; }

  // Gives the file its length, which a trailing hole may not have made yet,
  // and its own name. Raises std::runtime_error on failure.
  void complete(uint64_t length);

 private:
  const std::string final_path_;
  const std::string partial_path_;
  bool completed_ = false;
};

#endif  // HOST_PARTIAL_FILE_H_
