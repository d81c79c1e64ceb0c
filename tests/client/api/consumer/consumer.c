/* An application of the installed libraries: plain C, built against the
 * installed headers and libraries only. Exits 0 when the calls behave. */
#include <KavZelnor.h>
#include <KavZelnorExt.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* Counts failed expectations; main exits 0 only while it stays 0. */
static int failures = 0;

static void expect(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(void) {
  OVX_HANDLE none = NULL;
  unsigned char buffer[8];
  int32_t timeLen = 8;
  int32_t dataLen = 8;

  expect(OVX_Close(none) == OVX_ERROR_BAD_UNIT, "OVX_Close(NULL) is 20");
  expect(VBOVX_GetLatestPacketAndDiscard(none, &timeLen, buffer, &dataLen, buffer) == OVX_ERROR_BAD_UNIT,
         "VBOVX_GetLatestPacketAndDiscard(NULL) is 20");
  expect(timeLen == 0 && dataLen == 0, "lengths are 0 after a bad handle");
  /* errno is read right after the failed connect, before any other call could change it. */
  expect(_OVX_Connect("no-such-host.invalid", 1, 0) == NULL, "no handle for a host without address");
  expect(errno == OVX_ERROR_NO_NET_OR_BAD_PATH, "last-error value 1203");

  int32_t isInput = 0;
  uint16_t index = 0;
  char text[64];
  /* The parsed direction and index go straight into ZLX_TcpPort, so both must come out right for
     60690. */
  expect(ZLX_ParsePort("in2", &isInput, &index) == 1 && ZLX_TcpPort(isInput, index) == 60690, "in2 is TCP 60690");
  /* ZLX_ResultText fills the 64-byte text and must return a positive value along with the exact
     message. */
  expect(ZLX_ResultText(OVX_ERROR_NOT_CONNECTED, text, sizeof text) > 0 &&
             strcmp(text, "the connection to the server has ended") == 0,
         "the text of 2250");
  expect(ZLX_Close(NULL) == OVX_ERROR_BAD_UNIT, "ZLX_Close(NULL) is 20");
  return failures == 0 ? 0 : 1;
}
