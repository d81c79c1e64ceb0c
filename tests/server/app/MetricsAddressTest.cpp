/*
 * Checks ResolveMetricsAddress against one address it accepts and a table of texts it refuses. An
 * accepted address comes back with no error and the same text as both Listen and Name. Each
 * refused text gets its exact error message and an empty Listen.
 */
#include "server/app/MetricsAddress.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelnor;

namespace {

TEST(MetricsAddress, TakesAnAddressOfThisMachineAndAPort) {
  TMetricsAddress resolved = ResolveMetricsAddress("127.0.0.1:9464");
  EXPECT_EQ(resolved.Error, "");
  EXPECT_EQ(resolved.Listen, "127.0.0.1:9464");
  EXPECT_EQ(resolved.Name, "127.0.0.1:9464");
}

TEST(MetricsAddress, RefusesWhatCannotBeServed) {
  struct TCase {
    const char* Text;
    const char* Error;
  };
  // A port that is empty, zero, above 65535 or not all digits gets the same range message. Either
  // device port from the listed four is refused with one shared message.
  const TCase cases[] = {
      {"9464", "metrics address '9464' is not ADDRESS:PORT"},
      {":9464", "metrics address ':9464' is not ADDRESS:PORT"},
      {"127.0.0.1:", "metrics address '127.0.0.1:' needs a port from 1 to 65535"},
      {"127.0.0.1:0", "metrics address '127.0.0.1:0' needs a port from 1 to 65535"},
      {"127.0.0.1:65536", "metrics address '127.0.0.1:65536' needs a port from 1 to 65535"},
      {"127.0.0.1:94x", "metrics address '127.0.0.1:94x' needs a port from 1 to 65535"},
      {"192.0.2.1:9464", "metrics: cannot listen on 192.0.2.1: not an address of this machine"},
      {"224.0.0.1:9464", "metrics: cannot listen on 224.0.0.1: a multicast address"},
      {"127.0.0.1:60688",
       "metrics address '127.0.0.1:60688': the device ports (60688, 60689, 60690 and 60672) are not free for it"},
      {"127.0.0.1:60672",
       "metrics address '127.0.0.1:60672': the device ports (60688, 60689, 60690 and 60672) are not free for it"},
  };
  // Each failing expectation carries the text it was given, so the failing case is named.
  for (const TCase& each : cases) {
    TMetricsAddress resolved = ResolveMetricsAddress(each.Text);
    EXPECT_EQ(resolved.Error, each.Error) << each.Text;
    EXPECT_EQ(resolved.Listen, "") << each.Text;
  }
}

}  // namespace
