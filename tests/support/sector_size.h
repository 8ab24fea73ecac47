#ifndef TESTS_SUPPORT_SECTOR_SIZE_H_
#define TESTS_SUPPORT_SECTOR_SIZE_H_

// The sector of the VHD format, which is also the unit a host device starts
// in. An enumerator so that C code can size arrays and constants with it.
enum { kSectorSize = 512 };

#endif  // TESTS_SUPPORT_SECTOR_SIZE_H_
