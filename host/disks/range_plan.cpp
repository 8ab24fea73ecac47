#include "host/disks/range_plan.h"

#include <cstddef>

#include "format/vhd_constants.h"

namespace {

void plan_with(uint64_t from, uint64_t to, const std::vector<uint32_t>& units, size_t choice,
               std::vector<planned_read>& plan) {
  if (from == to) return;
  const uint32_t unit = units[choice];
  if (choice + 1 == units.size()) {
    plan.push_back({from, to, unit});
    return;
  }
  // Bytes up to the first unit boundary; compared before adding, so that no
  // sum wraps near the top of the 64-bit range.
  const uint64_t head = (unit - from % unit) % unit;
  if (to - from < head + unit) {
    plan_with(from, to, units, choice + 1, plan);
    return;
  }
  const uint64_t middle_from = from + head;
  const uint64_t middle_to = to - (to - middle_from) % unit;
  plan_with(from, middle_from, units, choice + 1, plan);
  plan.push_back({middle_from, middle_to, unit});
  plan_with(middle_to, to, units, choice + 1, plan);
}

}  // namespace

std::vector<uint32_t> read_units_for(uint32_t unit) {
  std::vector<uint32_t> units = {unit};
  if (unit > vhd_format::kSectorSize) units.push_back(uint32_t(vhd_format::kSectorSize));
  if (unit > 1) units.push_back(1);
  return units;
}

std::vector<planned_read> plan_range(uint64_t from, uint64_t to,
                                     const std::vector<uint32_t>& units) {
  std::vector<planned_read> plan;
  plan_with(from, to, units, 0, plan);
  return plan;
}
