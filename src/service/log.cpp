#include "service/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace service {

void write_log_line(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  (void)!::write(2, line.data(), line.size());
}

void fatal_exit(std::string_view failure) {
  write_log_line(failure);
  std::_Exit(1);
}

}  // namespace service
