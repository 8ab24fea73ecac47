// Opens COUNT NBD connections to a server's Unix socket, takes each through
// the fixed newstyle handshake to export NAME (NBD_OPT_EXPORT_NAME) and then
// leaves it idle, sending nothing more, until standard input ends. With
// --read-first each connection first reads the export's first 4 KiB, so
// that the server has opened what a reading client needs. It prints
// "ready COUNT" once every connection is there, so that a caller can
// measure the server with that many idle clients.
//
//   bench_idle_clients [--read-first] SOCKET NAME COUNT
//
// A client of our own, small enough to hold hundreds of connections in one
// process: nbdsh or nbdinfo would cost a process (and an interpreter) each.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum {
  kFixedNewstyle = 1,  // handshake and client flag
  kNoZeroes = 2,       // handshake and client flag
  kOptExportName = 1,
  kReadBytes = 4096,
};

static const uint8_t kRequestMagic[4] = {0x25, 0x60, 0x95, 0x13};
static const uint8_t kSimpleReplyMagic[4] = {0x67, 0x44, 0x66, 0x98};

static int read_all(int fd, void* buffer, size_t length) {
  uint8_t* at = buffer;
  while (length > 0) {
    const ssize_t got = read(fd, at, length);
    if (got <= 0) return -1;
    at += got;
    length -= (size_t)got;
  }
  return 0;
}

static int write_all(int fd, const void* buffer, size_t length) {
  const uint8_t* at = buffer;
  while (length > 0) {
    const ssize_t put = write(fd, at, length);
    if (put <= 0) return -1;
    at += put;
    length -= (size_t)put;
  }
  return 0;
}

// The connection's descriptor once the export is chosen, or -1.
static int connect_to_export(const char* socket_path, const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  if (strlen(socket_path) >= sizeof address.sun_path) goto failed;
  strcpy(address.sun_path, socket_path);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) goto failed;

  uint8_t greeting[18];
  if (read_all(fd, greeting, sizeof greeting) != 0) goto failed;
  if (memcmp(greeting, "NBDMAGICIHAVEOPT", 16) != 0) goto failed;
  const uint16_t offered = (uint16_t)(greeting[16] << 8 | greeting[17]);
  if (!(offered & kFixedNewstyle)) goto failed;
  const uint32_t flags = htonl(kFixedNewstyle | (offered & kNoZeroes));
  if (write_all(fd, &flags, sizeof flags) != 0) goto failed;

  const uint32_t name_length = (uint32_t)strlen(name);
  uint8_t option[16];
  memcpy(option, "IHAVEOPT", 8);
  const uint32_t code = htonl(kOptExportName);
  const uint32_t length = htonl(name_length);
  memcpy(option + 8, &code, 4);
  memcpy(option + 12, &length, 4);
  if (write_all(fd, option, sizeof option) != 0 || write_all(fd, name, name_length) != 0)
    goto failed;
  // Export size and transmission flags, then 124 zeros unless both agreed
  // to leave them out.
  uint8_t reply[8 + 2 + 124];
  const size_t reply_length = (offered & kNoZeroes) ? 10 : sizeof reply;
  if (read_all(fd, reply, reply_length) != 0) goto failed;
  return fd;

failed:
  close(fd);
  return -1;
}

// NBD_CMD_READ of the first kReadBytes, answered by a simple reply.
static int read_first_bytes(int fd) {
  uint8_t request[28] = {0};
  memcpy(request, kRequestMagic, 4);
  // flags and type 0 (read), handle 1, offset 0
  request[15] = 1;
  const uint32_t length = htonl(kReadBytes);
  memcpy(request + 24, &length, 4);
  if (write_all(fd, request, sizeof request) != 0) return -1;
  uint8_t reply[16];
  static uint8_t data[kReadBytes];
  if (read_all(fd, reply, sizeof reply) != 0 || memcmp(reply, kSimpleReplyMagic, 4) != 0 ||
      memcmp(reply + 4, "\0\0\0\0", 4) != 0)
    return -1;
  return read_all(fd, data, sizeof data);
}

int main(int argc, char** argv) {
  const int read_first = argc > 1 && strcmp(argv[1], "--read-first") == 0;
  argv += read_first;
  argc -= read_first;
  if (argc != 4) {
    fprintf(stderr, "usage: bench_idle_clients [--read-first] SOCKET NAME COUNT\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  int* descriptors = calloc((size_t)(count > 0 ? count : 1), sizeof *descriptors);
  if (!descriptors) return 1;
  for (int i = 0; i < count; ++i) {
    descriptors[i] = connect_to_export(argv[1], argv[2]);
    if (descriptors[i] < 0 || (read_first && read_first_bytes(descriptors[i]) != 0)) {
      fprintf(stderr, "bench_idle_clients: connection %d failed\n", i + 1);
      return 1;
    }
  }
  printf("ready %d\n", count);
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  for (int i = 0; i < count; ++i) close(descriptors[i]);
  free(descriptors);
  return 0;
}
