/* A client of the installed packages: built with pkg-config against the
 * development package, it streams input port 0 of the installed server on
 * 127.0.0.1 through the installed library. Exits 0 once a whole packet of the
 * simulated device's default 176 bits (22 bytes) has come back. */
#define _POSIX_C_SOURCE 200809L

#include <KavZelnor.h>

#include <errno.h>
#include <stdio.h>
#include <time.h>

enum { DefaultPacketBytes = 22, Attempts = 500 };

static void sleep_ms(long ms) {
  struct timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, NULL);
}

int main(void) {
  OVX_HANDLE port = OVX_Connect("127.0.0.1", 1, 0);
  if (port == NULL) {
    fprintf(stderr, "probe: OVX_Connect failed with %d\n", errno);
    return 1;
  }
  OVX_SetFreq(port, 100000);
  OVX_GoClear(port);
  int32_t result = OVX_ERROR_SUCCESS;
  int32_t packetLen = 0;
  for (int attempt = 0; attempt < Attempts && packetLen != DefaultPacketBytes; ++attempt) {
    unsigned char stamp[8];
    unsigned char packet[256];
    int32_t stampLen = sizeof stamp;
    packetLen = sizeof packet;
    result = OVX_GetLatestPacketAndDiscard(port, &stampLen, stamp, &packetLen, packet);
    if (result != OVX_ERROR_SUCCESS) break;
    sleep_ms(10);
  }
  OVX_Close(port);
  if (result != OVX_ERROR_SUCCESS || packetLen != DefaultPacketBytes) {
    fprintf(stderr, "probe: result %d, last packet %d bytes\n", (int)result, (int)packetLen);
    return 1;
  }
  return 0;
}
