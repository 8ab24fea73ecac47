#include "host/output/mapped_file_writer.h"

// Windows files are written with WriteFile: there is no writer through a
// mapping, so the output file is written as one stream.
std::unique_ptr<mapped_file_writer> mapped_file_writer::for_file(platform::file_handle,
                                                                 const std::string&) {
  return nullptr;
}
