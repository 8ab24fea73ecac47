#ifndef HOST_MOUNT_MOUNT_MESSAGES_H_
#define HOST_MOUNT_MOUNT_MESSAGES_H_

#include <cstdint>
#include <string>

#include "host/disks/host_services.h"
#include "sdk/host.h"

// The host a mount hands the module, and where the mount's own messages go:
// standard error while the mount has a terminal, syslog once it has gone to
// the background. Texts are shown as host_services shows them.
class mount_messages final : public host {
 public:
  mount_messages() {}
  ~mount_messages();
  mount_messages(const mount_messages&) = delete;
  mount_messages& operator=(const mount_messages&) = delete;

  void log_line(const char* line) override;
  uint32_t operation_1() override;
  uint32_t operation_2() override;
  const char* display_text(const char* text) override;

  // One line of vhdhost's own, prefixed with the program's name on
  // standard error (syslog names the program itself).
  void report(const std::string& message);
  // Later lines go to syslog.
  void send_to_syslog();

 private:
  host_services services_;
  bool to_syslog_ = false;
};

#endif  // HOST_MOUNT_MOUNT_MESSAGES_H_
