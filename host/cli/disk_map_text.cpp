#include "host/cli/disk_map_text.h"

#include <cinttypes>

#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

namespace {

// Text is handed on in pieces of about this size.
const size_t kPieceBytes = 64 << 10;

// qemu-img's "%#x": 0 without a prefix.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#" PRIx64, value);
  return text;
}

std::string column(const std::string& text) {
  return text.size() < 16 ? text + std::string(16 - text.size(), ' ') : text + " ";
}

}  // namespace

disk_map_printer::disk_map_printer(std::FILE* stream, form shape, const std::string& file)
    : stream_(stream), shape_(shape), file_(file) {
  pending_ = shape_ == form::json
                 ? "["
                 : column("Offset") + column("Length") + column("Mapped to") + "File\n";
}

void disk_map_printer::add(const disk_run& run) {
  if (shape_ == form::json)
    add_json(run);
  else
    add_table_row(run);
  first_ = false;
  if (pending_.size() >= kPieceBytes) {
    platform::write_text(stream_, pending_);
    pending_.clear();
  }
}

void disk_map_printer::finish() {
  if (shape_ == form::json) pending_ += "]\n";
  platform::write_text(stream_, pending_);
  pending_.clear();
}

void disk_map_printer::add_json(const disk_run& run) {
  char text[256];
  const bool zero = reads_as_zeros(run.state);
  const bool data = run.state != run_state::unwritten;
  std::snprintf(text, sizeof text,
                "%s{ \"start\": %" PRIu64 ", \"length\": %" PRIu64
                ", \"depth\": 0, \"present\": true, \"zero\": %s, \"data\": %s",
                first_ ? "" : ",\n", run.start, run.length, zero ? "true" : "false",
                data ? "true" : "false");
  pending_ += text;
  if (lies_in_file(run.state)) pending_ += ", \"offset\": " + std::to_string(run.file_offset);
  pending_ += "}";
}

void disk_map_printer::add_table_row(const disk_run& run) {
  if (reads_as_zeros(run.state)) return;
  const std::string place = run.state == run_state::allocated ? hex(run.file_offset) : "-";
  // The line names the file: shown as every line of text is.
  pending_ +=
      shown_text(column(hex(run.start)) + column(hex(run.length)) + column(place) + file_) + "\n";
}
