#ifndef HOST_CLI_REPORT_DFXML_H_
#define HOST_CLI_REPORT_DFXML_H_

#include <string>
#include <vector>

#include "host/cli/report_record.h"
#include "host/output/digests.h"

// `report --dfxml`: Digital Forensics XML, written by libxml2's writer so
// that names and texts are escaped as XML needs. Builds without libxml2
// (Debian has no mingw build of it) have no DFXML.
bool dfxml_available();

// One fileobject per FILE: its name, size and digests; the disk, its
// digests and partitions, the problems and the hidden data in elements of
// vhdhost's own namespace, with byte_runs for every range. Raises
// std::runtime_error where the writer fails.
std::string report_dfxml(const std::vector<file_record>& records,
                         const std::vector<digest_algorithm>& algorithms);

#endif  // HOST_CLI_REPORT_DFXML_H_
