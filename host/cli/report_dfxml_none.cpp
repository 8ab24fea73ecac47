/*
 * Stub for builds without DFXML: the query answers false and a report request raises.
 */
#include <stdexcept>

#include "host/cli/report_dfxml.h"

bool dfxml_available() { return false; }

std::string report_dfxml(const std::vector<file_record>&, const std::vector<digest_algorithm>&) {
  throw std::runtime_error("DFXML is not available in this build");
}
