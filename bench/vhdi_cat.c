/* Writes the disk that a VHD image holds to standard output through libvhdi,
 * 1 MiB per read, as a reference reader for the whole-disk benchmark. */

#include <errno.h>
#include <libvhdi.h>
#include <stdio.h>
#include <unistd.h>

#define CHUNK_BYTES (1 << 20)

static char buffer[CHUNK_BYTES];

static int fail(const char* what, libvhdi_error_t* error) {
  fprintf(stderr, "vhdi_cat: %s\n", what);
  if (error) {
    libvhdi_error_fprint(error, stderr);
    libvhdi_error_free(&error);
  }
  return 1;
}

static int write_all(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 0;
    bytes += written;
    length -= (size_t)written;
  }
  return 1;
}

int main(int argc, char** argv) {
  libvhdi_file_t* file = NULL;
  libvhdi_error_t* error = NULL;
  size64_t remaining = 0;

  if (argc != 2) {
    fprintf(stderr, "usage: vhdi_cat IMAGE\n");
    return 2;
  }
  if (libvhdi_file_initialize(&file, &error) != 1) return fail("cannot initialise", error);
  if (libvhdi_file_open(file, argv[1], LIBVHDI_OPEN_READ, &error) != 1)
    return fail("cannot open the image", error);
  if (libvhdi_file_get_media_size(file, &remaining, &error) != 1)
    return fail("cannot tell the disk's size", error);

  while (remaining > 0) {
    size_t want = remaining < CHUNK_BYTES ? (size_t)remaining : CHUNK_BYTES;
    ssize_t got = libvhdi_file_read_buffer(file, buffer, want, &error);
    if (got <= 0) return fail("read failed", error);
    if (!write_all(buffer, (size_t)got)) return fail("write failed", NULL);
    remaining -= (size64_t)got;
  }

  if (libvhdi_file_close(file, &error) != 0) return fail("cannot close the image", error);
  libvhdi_file_free(&file, NULL);
  return 0;
}
