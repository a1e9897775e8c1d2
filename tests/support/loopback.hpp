#pragma once

namespace test_support {

// True when this host can bind an IPv6 socket to ::1 (some containers have no IPv6).
bool ipv6_loopback_available();

}  // namespace test_support
