#include "tests/fakes/call_log.h"

std::vector<std::string> call_log::starting_with(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& entry : entries_)
    if (entry.compare(0, prefix.size(), prefix) == 0) found.push_back(entry);
  return found;
}

int call_log::index_of(const std::string& entry) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i] == entry) return int(i);
  return -1;
}
