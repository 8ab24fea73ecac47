#include "host/cli/disk_map_text.h"

#include <cinttypes>
#include <cstdio>

namespace {

std::string json_line(const disk_run& run) {
  char text[256];
  const bool unwritten = run.state == run_state::unwritten;
  std::snprintf(text, sizeof text,
                "{ \"start\": %" PRIu64 ", \"length\": %" PRIu64
                ", \"depth\": 0, \"present\": true, \"zero\": %s, \"data\": %s",
                run.start, run.length, unwritten ? "true" : "false", unwritten ? "false" : "true");
  std::string line = text;
  if (run.state == run_state::allocated) line += ", \"offset\": " + std::to_string(run.file_offset);
  return line + "}";
}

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

std::string disk_map_json(const std::vector<disk_run>& runs) {
  std::string text = "[";
  for (size_t i = 0; i < runs.size(); ++i) text += (i ? ",\n" : "") + json_line(runs[i]);
  return text + "]\n";
}

std::vector<std::string> disk_map_table(const std::vector<disk_run>& runs,
                                        const std::string& file) {
  std::vector<std::string> lines = {column("Offset") + column("Length") + column("Mapped to") +
                                    "File"};
  for (const disk_run& run : runs) {
    if (run.state == run_state::unwritten) continue;
    const std::string place = run.state == run_state::allocated ? hex(run.file_offset) : "-";
    lines.push_back(column(hex(run.start)) + column(hex(run.length)) + column(place) + file);
  }
  return lines;
}
