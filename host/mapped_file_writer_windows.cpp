#include "host/mapped_file_writer.h"

// Windows files are written with write(): no writer is ever made, so the
// members below are never reached.

std::unique_ptr<mapped_file_writer> mapped_file_writer::for_file(const std::string&,
                                                                 const std::string&) {
  return nullptr;
}

mapped_file_writer::~mapped_file_writer() {}

void mapped_file_writer::write_at(const uint8_t*, size_t, uint64_t) {}
