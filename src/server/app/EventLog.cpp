#include "server/app/EventLog.h"

#include <cstdio>

void LogEvent(const std::string& text) {
  std::string line = "ZelnorServer: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
