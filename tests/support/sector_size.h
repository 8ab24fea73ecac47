#ifndef TESTS_SUPPORT_SECTOR_SIZE_H_
#define TESTS_SUPPORT_SECTOR_SIZE_H_

// The sector of the VHD format, which is also the unit a host device starts
// in. An enumerator so that C code can size arrays and constants with it.
// A copy of format/vhd_constants.h's on purpose, for the C hosts and the fuzz
// oracle alone: they check the module's reading of the format, so they
// share none of its code. Everything else takes the sector from format/.
enum { kSectorSize = 512 };

#endif  // TESTS_SUPPORT_SECTOR_SIZE_H_
