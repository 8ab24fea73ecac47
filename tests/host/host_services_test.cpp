#include "host/disks/host_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A report line of the module is shown as the module's, one line each,
// whether or not it ends in a line feed.
TEST(HostServices, ModuleReportLinesAreShownAsTheModules) {
  host_services services;
  testing::internal::CaptureStderr();
  services.log_line("Exception in plugins/vhd/vhd.cpp(56): std::bad_alloc");
  services.log_line("second\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vhdhost: the module reported: Exception in plugins/vhd/vhd.cpp(56): std::bad_alloc\n"
            "vhdhost: the module reported: second\n");
}

}  // namespace
