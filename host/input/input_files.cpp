#include "host/input/input_files.h"

#include <stdexcept>

std::vector<input_file> open_inputs(const std::vector<std::string>& paths) {
  std::vector<input_file> inputs;
  for (const std::string& path : paths) {
    input_file input;
    input.path = path;
    try {
      input.file = std::make_shared<read_only_file>(path);
    } catch (const std::runtime_error& error) {
      input.failure = error.what();
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

file_list opened_files(const std::vector<input_file>& inputs, unopened_files unopened) {
  file_list files;
  for (const input_file& input : inputs) {
    if (input.file)
      files.push_back(input.file);
    else if (unopened == unopened_files::refused)
      throw std::runtime_error(input.failure);
  }
  return files;
}
