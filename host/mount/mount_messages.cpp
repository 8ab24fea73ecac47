#include "host/mount/mount_messages.h"

#include <cstdio>
#include <string>

#include "host/platform/platform.h"
#include "host/platform/shown_text.h"

mount_messages::~mount_messages() {
  if (to_syslog_) platform::close_system_log();
}

void mount_messages::log_line(const char* line) {
  if (to_syslog_) {
    platform::system_log(shown_line(line));
  } else {
    services_.log_line(line);
  }
}

uint32_t mount_messages::operation_1() { return services_.operation_1(); }
uint32_t mount_messages::operation_2() { return services_.operation_2(); }

const char* mount_messages::display_text(const char* text) { return services_.display_text(text); }

void mount_messages::report(const std::string& message) {
  if (to_syslog_) {
    platform::system_log(shown_text(message));
  } else {
    write_message(message);
  }
}

void mount_messages::send_to_syslog() {
  platform::open_system_log("vhdhost");
  to_syslog_ = true;
}
