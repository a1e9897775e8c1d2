// Windows accept failures: only a client that went away before its accept completed is passed
// over; every other code ends the service, however passing it would be on another host. Wine
// produces none of these on demand, so the codes are handed in directly.

#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/host/host.hpp"

namespace {

using service::host::AcceptOutcome;

TEST(WindowsAcceptFailures, OnlyAGoneClientIsDroppedAndNothingIsTemporary) {
  struct Case {
    int error;
    AcceptOutcome outcome;
  };
  const std::vector<Case> cases = {
      {ERROR_NETNAME_DELETED, AcceptOutcome::dropped},
      {WSAECONNRESET, AcceptOutcome::dropped},
      {WSAENOTCONN, AcceptOutcome::dropped},
      // Each of these is temporary on POSIX hosts.
      {WSAEMFILE, AcceptOutcome::permanent},
      {WSAENOBUFS, AcceptOutcome::permanent},
      {WSAEWOULDBLOCK, AcceptOutcome::permanent},
      {WSAEINTR, AcceptOutcome::permanent},
      {WSAETIMEDOUT, AcceptOutcome::permanent},
      {WSAECONNABORTED, AcceptOutcome::permanent},
      {WSA_OPERATION_ABORTED, AcceptOutcome::permanent},
  };
  for (const Case& test : cases) {
    const service::host::AcceptResult result =
        service::host::accept_failure("acceptex", test.error);
    EXPECT_EQ(result.outcome, test.outcome) << test.error;
    if (test.outcome == AcceptOutcome::permanent) {
      // "acceptex: " and the system's description, which the fatal line carries.
      EXPECT_TRUE(result.failure.starts_with("acceptex: ")) << result.failure;
      EXPECT_GT(result.failure.size(), std::string("acceptex: ").size()) << test.error;
      EXPECT_EQ(result.failure.find('\n'), std::string::npos) << result.failure;
    }
  }
}

// Wine, for one, has no text for most Winsock codes (a taken port's 10048 among them); the fatal
// line then names the number, which an operator can look up. Codes with the customer bit set
// have no system text on any host.
TEST(WindowsAcceptFailures, ACodeWithoutSystemTextIsNamedByItsNumber) {
  constexpr int kCustomerCode = 0x20000001;
  EXPECT_EQ(service::host::accept_failure("acceptex", kCustomerCode).failure,
            "acceptex: error 536870913");
}

}  // namespace
