/*
 * Checks, under a started Windows socket library, that IPv4 text parsing takes the shortened and
 * hexadecimal forms and refuses names, empty text and parts over 255, and that name lookup goes
 * through the system's resolver.
 */
#include "platform/HostAddress.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

#include "platform/SocketLibrary.h"

using namespace zelnor;

namespace {

class HostAddressWin32 : public ::testing::Test {
protected:
  TSocketLibrary FLibrary{2, 0};
};

struct TAddressCase {
  std::string Text;
  uint32_t Expected;  // host byte order
};

TEST_F(HostAddressWin32, ParsesTheClassicIpv4Forms) {
  const TAddressCase cases[] = {
      {"127.0.0.1", 0x7F000001u},
      {"10.1.2.3", 0x0A010203u},
      {"127.1", 0x7F000001u},
      {"0x7f.0.0.1", 0x7F000001u},
      {"localhost", NoIPv4Address},
      {"", NoIPv4Address},
      {"1.2.3.256", NoIPv4Address},
  };
  for (const TAddressCase& c : cases) {
    // Cases are written in host order, but the parser is expected to return network order, so each
    // goes through htonl, while NoIPv4Address is compared as it stands.
    uint32_t expected = c.Expected == NoIPv4Address ? NoIPv4Address : htonl(c.Expected);
    EXPECT_EQ(ParseIPv4Text(c.Text), expected) << '"' << c.Text << '"';
  }
}

TEST_F(HostAddressWin32, LooksUpNamesThroughTheSystemsResolver) {
  EXPECT_EQ(LookUpIPv4Address("localhost"), htonl(0x7F000001u));
  EXPECT_EQ(LookUpIPv4Address("no-such-host.invalid"), NoIPv4Address);
}

}  // namespace
