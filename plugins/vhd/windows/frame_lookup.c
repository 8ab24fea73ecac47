// The unwinder's search for the unwind table entry (FDE) that covers a code
// address, in place of libgcc's (unwind-dw2-fde.c), whose definition this
// keeps out of vhd.dll's link. libgcc's keeps a registry of tables guarded
// by a lock, a semaphore made on the first registration and never closed
// (one handle lost per load and unload), and the tables' deregistration at
// the module's detach waits on that lock: at process exit, when ExitProcess
// has ended a thread that held it mid-throw, for ever. vhd.dll has exactly
// one table, its own .eh_frame, read-only and there for as long as the
// module is: searched where it lies, it needs no registration, no memory
// and no lock, and nothing is left to undo at a detach of either kind.
//
// The search is a walk over the entries in order, the one libgcc makes
// before it has sorted a table; an exception is the module's failure path,
// not its work.

#include <stdint.h>
#include <string.h>

#include "plugins/vhd/windows/eh_frame_begin.h"

// What the unwinder (unwind-dw2.c) asks for beside the entry: the bases of
// text- and data-relative values, and the start of the entry's function.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};

const void* _Unwind_Find_FDE(void* pc, struct dwarf_eh_bases* bases);

// Pointer encodings (DW_EH_PE_*): the low four bits give the value's form,
// the next three what it is relative to, the top bit an indirection.
enum {
  kEncodingAbsolute = 0x00,
  kEncodingUleb128 = 0x01,
  kEncodingUdata2 = 0x02,
  kEncodingUdata4 = 0x03,
  kEncodingUdata8 = 0x04,
  kEncodingSleb128 = 0x09,
  kEncodingSdata2 = 0x0a,
  kEncodingSdata4 = 0x0b,
  kEncodingSdata8 = 0x0c,
  kEncodingPcRelative = 0x10,
  kEncodingAligned = 0x50,
  kEncodingIndirect = 0x80,
  kEncodingOmitted = 0xff,
};

// Reads the seven-bit groups of a LEB128 value at p into bits, the groups
// past the width of a uintptr_t dropped; width is how many bits were read.
static const unsigned char* read_leb128(const unsigned char* p, uintptr_t* bits, unsigned* width) {
  uintptr_t result = 0;
  unsigned shift = 0;
  unsigned char byte;
  do {
    byte = *p++;
    if (shift < 8 * sizeof result) result |= (uintptr_t)(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  *bits = result;
  *width = shift;
  return p;
}

static const unsigned char* read_uleb128(const unsigned char* p, uintptr_t* value) {
  unsigned width;
  return read_leb128(p, value, &width);
}

// The top bit read is the sign, extended where the value is narrower than a
// uintptr_t.
static const unsigned char* read_sleb128(const unsigned char* p, intptr_t* value) {
  uintptr_t result;
  unsigned width;
  p = read_leb128(p, &result, &width);
  if (width < 8 * sizeof result && ((result >> (width - 1)) & 1)) result |= ~(uintptr_t)0 << width;
  *value = (intptr_t)result;
  return p;
}

// Reads a value in encoding at p as libgcc does with no text or data base
// (none was ever given for this table): a zero stays zero, whatever it is
// relative to. Answers where the value ends, or null for an encoding the
// search does not know.
static const unsigned char* read_encoded(unsigned char encoding, const unsigned char* p,
                                         uintptr_t* value) {
  if (encoding == kEncodingAligned) {
    const uintptr_t at = ((uintptr_t)p + sizeof(void*) - 1) & ~(uintptr_t)(sizeof(void*) - 1);
    memcpy(value, (const void*)at, sizeof *value);
    return (const unsigned char*)at + sizeof(void*);
  }
  const unsigned char* const start = p;
  uintptr_t result;
  switch (encoding & 0x0f) {
    case kEncodingAbsolute:
    case kEncodingUdata4:
    case kEncodingSdata4: {
      uint32_t word;
      memcpy(&word, p, sizeof word);
      result = word;
      p += sizeof word;
      break;
    }
    case kEncodingUdata2:
    case kEncodingSdata2: {
      uint16_t half;
      memcpy(&half, p, sizeof half);
      result = (encoding & 0x0f) == kEncodingSdata2 ? (uintptr_t)(intptr_t)(int16_t)half : half;
      p += sizeof half;
      break;
    }
    case kEncodingUdata8:
    case kEncodingSdata8: {
      uint64_t wide;
      memcpy(&wide, p, sizeof wide);
      result = (uintptr_t)wide;
      p += sizeof wide;
      break;
    }
    case kEncodingUleb128:
      p = read_uleb128(p, &result);
      break;
    case kEncodingSleb128: {
      intptr_t signed_result;
      p = read_sleb128(p, &signed_result);
      result = (uintptr_t)signed_result;
      break;
    }
    default:
      return NULL;
  }
  if (result != 0) {
    if ((encoding & 0x70) == kEncodingPcRelative) result += (uintptr_t)start;
    if (encoding & kEncodingIndirect) memcpy(&result, (const void*)result, sizeof result);
  }
  *value = result;
  return p;
}

// The size of a value in encoding, for the mask of a removed function's
// zero start; 0 for one of variable size.
static unsigned encoded_size(unsigned char encoding) {
  if (encoding == kEncodingAligned) return sizeof(void*);
  switch (encoding & 0x07) {
    case kEncodingAbsolute:
      return sizeof(void*);
    case kEncodingUdata2:
      return 2;
    case kEncodingUdata4:
      return 4;
    case kEncodingUdata8:
      return 8;
  }
  return 0;
}

// The encoding of the code addresses in the entries of the CIE at cie (its
// 'R' augmentation), as libgcc's get_cie_encoding reads it; omitted for a
// CIE the search cannot read.
static unsigned char address_encoding(const unsigned char* cie) {
  const unsigned char version = cie[8];
  const char* augmentation = (const char*)cie + 9;
  const unsigned char* p = (const unsigned char*)augmentation + strlen(augmentation) + 1;
  if (version >= 4) {
    if (p[0] != sizeof(void*) || p[1] != 0) return kEncodingOmitted;
    p += 2;
  }
  if (augmentation[0] != 'z') return kEncodingAbsolute;
  uintptr_t unsigned_value;
  intptr_t signed_value;
  p = read_uleb128(p, &unsigned_value);  // code alignment
  p = read_sleb128(p, &signed_value);    // data alignment
  if (version == 1) {
    p++;  // return address column
  } else {
    p = read_uleb128(p, &unsigned_value);
  }
  p = read_uleb128(p, &unsigned_value);  // augmentation length
  for (const char* letter = augmentation + 1;; letter++) {
    if (*letter == 'R') return *p;
    if (*letter == 'P') {
      // The personality routine's address, read only to be passed over;
      // an indirection is not followed.
      p = read_encoded(*p & 0x7f, p + 1, &unsigned_value);
      if (!p) return kEncodingOmitted;
    } else if (*letter == 'L' || *letter == 'B') {
      p++;
    } else {
      return kEncodingAbsolute;
    }
  }
}

const void* _Unwind_Find_FDE(void* pc, struct dwarf_eh_bases* bases) {
  const unsigned char* cie_seen = NULL;
  unsigned char encoding = kEncodingOmitted;
  const unsigned char* entry = (const unsigned char*)vhd_eh_frame_begin;
  for (;;) {
    uint32_t length;
    int32_t cie_offset;
    memcpy(&length, entry, sizeof length);
    // The zero terminator ends the table; 64-bit DWARF is not this target's.
    if (length == 0 || length == 0xffffffffu) return NULL;
    const unsigned char* const next = entry + sizeof length + length;
    memcpy(&cie_offset, entry + 4, sizeof cie_offset);
    if (cie_offset == 0) {  // a CIE
      entry = next;
      continue;
    }
    const unsigned char* const cie = entry + 4 - cie_offset;
    if (cie != cie_seen) {
      cie_seen = cie;
      encoding = address_encoding(cie);
    }
    if (encoding != kEncodingOmitted) {
      uintptr_t begin;
      uintptr_t range;
      const unsigned char* p = read_encoded(encoding, entry + 8, &begin);
      if (p && read_encoded(encoding & 0x0f, p, &range)) {
        // An entry of a function the link removed starts at zero, or at
        // what is zero in the encoding's bits.
        const unsigned size = encoded_size(encoding);
        const uintptr_t mask =
            size && size < sizeof(uintptr_t) ? ((uintptr_t)1 << (8 * size)) - 1 : ~(uintptr_t)0;
        if ((begin & mask) != 0 && (uintptr_t)pc - begin < range) {
          bases->tbase = NULL;
          bases->dbase = NULL;
          bases->func = (void*)begin;
          return entry;
        }
      }
    }
    entry = next;
  }
}
