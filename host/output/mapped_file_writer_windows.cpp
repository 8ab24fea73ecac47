#include "host/output/mapped_file_writer.h"

// Windows files are written with WriteFile: there is no writer through a
// mapping, so the sparse writer uses its own single stream.
std::unique_ptr<mapped_file_writer> mapped_file_writer::for_file(const std::string&,
                                                                 const std::string&) {
  return nullptr;
}
