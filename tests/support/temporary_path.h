#ifndef TESTS_SUPPORT_TEMPORARY_PATH_H_
#define TESTS_SUPPORT_TEMPORARY_PATH_H_

#include <filesystem>
#include <random>
#include <string>

// A path for name in the system's temporary folder, with a number drawn once
// per test program, so that two checkouts tested at once keep out of each
// other's files. C++ only.
inline std::string temporary_path(const std::string& name) {
  static const std::string run = std::to_string(std::random_device()());
  return (std::filesystem::temp_directory_path() / ("vhdhost_test_" + run + "_" + name)).string();
}

#endif  // TESTS_SUPPORT_TEMPORARY_PATH_H_
