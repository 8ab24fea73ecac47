#include "host/partial_file.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

partial_file::partial_file(const std::string& path)
    : final_path_(path), partial_path_(path + ".partial") {}

partial_file::~partial_file() {
  if (completed_) return;
  std::error_code ignored;
  std::filesystem::remove(partial_path_, ignored);
}

void partial_file::complete(uint64_t length) {
  std::error_code error;
  std::filesystem::resize_file(partial_path_, length, error);
  if (!error) std::filesystem::rename(partial_path_, final_path_, error);
  if (error) throw std::runtime_error("cannot complete " + final_path_ + ": " + error.message());
  completed_ = true;
}
