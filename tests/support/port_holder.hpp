#pragma once

#include <cstdint>

namespace test_support {

// How a PortHolder takes its port.
struct PortHolding {
  int family = 0;              // AF_INET, or AF_INET6 for a dual-stack socket
  std::uint16_t port = 0;      // 0: an ephemeral port the kernel picks
  bool listening = true;       // false: only bound
  bool reuse_address = false;  // SO_REUSEADDR, as servers set it; without it, as other programs
};

// A socket holding a port on every local address the way another program would, so that a test
// can show the server kept off it.
class PortHolder {
 public:
  explicit PortHolder(const PortHolding& holding);
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder();

  // False when the port could not be taken.
  [[nodiscard]] bool holds() const { return fd_ >= 0; }
  // The port held, also when the kernel picked it.
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
