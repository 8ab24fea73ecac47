#ifndef HOST_CLI_REPORT_RECORD_H_
#define HOST_CLI_REPORT_RECORD_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host/cli/host_json.h"
#include "host/input/image_check.h"
#include "host/input/image_examination.h"
#include "host/input/input_files.h"
#include "host/report/report_pass.h"
#include "sdk/device.h"

// What `vhdhost report` found for one FILE, whichever form it is written in.
struct file_record {
  const input_file* input = nullptr;
  image_examination examined;
  // The disk the module offers for the FILE, or null.
  device* disk = nullptr;
  size_t disk_index = 0;
  // info's object for the FILE.
  host_json records;
  // check's problems: the records', then the partition table's.
  std::vector<image_problem> problems;
  image_pass_result pass;
  // The pass read the whole file (and disk); else error says why not.
  bool completed = false;
  std::string error;
};

#endif  // HOST_CLI_REPORT_RECORD_H_
