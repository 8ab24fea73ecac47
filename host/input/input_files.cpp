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
      input.examined.reason = input.failure;
    }
    if (input.file) input.examined = examine_file(*input.file);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

input_file input_of(std::shared_ptr<const read_only_file> file) {
  input_file input;
  input.path = file->path();
  input.examined = examine_file(*file);
  input.file = std::move(file);
  return input;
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
