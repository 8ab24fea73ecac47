// Reads vhd.dll's version resource back the way Explorer's properties and a
// host's plug-in list do, through the system's version API.
//   version_check path/to/vhd.dll

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tests/windows_host/c_host.h"

static void expect_string(const void* info, const char* name, const char* want) {
  char path[128];
  char* value = NULL;
  UINT length = 0;
  // US English, Unicode: the one block of strings the resource carries.
  snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  if (!VerQueryValueA(info, path, (void**)&value, &length) || !value) {
    fail("the version resource has no %s", name);
  }
  expect_text(name, value, want);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: version_check path/to/vhd.dll\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) fail("%s has no version resource (error %lu)", argv[1], GetLastError());
  static char info[65536];
  if (size > sizeof info) fail("version resource of %lu bytes", size);
  if (!GetFileVersionInfoA(argv[1], 0, size, info)) fail("cannot read the version resource");

  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
    fail("the version resource has no fixed part");
  }
  expect_u32("fixed part's signature", fixed->dwSignature, VS_FFI_SIGNATURE);
  const uint32_t high = (VHD_VERSION_MAJOR << 16) | VHD_VERSION_MINOR;
  const uint32_t low = (uint32_t)VHD_VERSION_PATCH << 16;
  expect_u32("file version, high word pair", fixed->dwFileVersionMS, high);
  expect_u32("file version, low word pair", fixed->dwFileVersionLS, low);
  expect_u32("product version, high word pair", fixed->dwProductVersionMS, high);
  expect_u32("product version, low word pair", fixed->dwProductVersionLS, low);
  expect_u32("file type", fixed->dwFileType, VFT_DLL);

  expect_string(info, "FileDescription", "VHD image plug-in (read-only)");
  expect_string(info, "FileVersion", VHD_VERSION);
  expect_string(info, "ProductVersion", VHD_VERSION);
  expect_string(info, "OriginalFilename", "vhd.dll");
  expect_string(info, "InternalName", "vhd");
  printf("version_check: %s carries version %s\n", argv[1], VHD_VERSION);
  return 0;
}
