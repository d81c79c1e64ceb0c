/* Browses as zelnor discover does, through KavZelnorExt.dll: the Windows
 * side of finding servers, run under Wine by wine-check.sh. */
#include <stdio.h>
#include "KavZelnorExt.h"
int main(void) {
  static ZLX_SERVER servers[ZLX_MAX_SERVERS_FOUND];
  uint32_t found = 0;
  for (int i = 0; i < ZLX_MAX_SERVERS_FOUND; ++i) servers[i].size = sizeof servers[i];
  int32_t result = ZLX_Discover(2000, servers, ZLX_MAX_SERVERS_FOUND, &found);
  printf("ZLX_Discover: %d, %u found\n", (int)result, (unsigned)found);
  for (uint32_t i = 0; i < found && i < ZLX_MAX_SERVERS_FOUND; ++i) {
    printf("%s %s %s %s", servers[i].name, servers[i].host, servers[i].address, servers[i].version);
    for (uint32_t p = 0; p < servers[i].portCount; ++p)
      printf(" %u:%s", servers[i].ports[p].tcpPort, servers[i].ports[p].working ? "working" : "down");
    printf("\n");
  }
  return found ? 0 : 1;
}
