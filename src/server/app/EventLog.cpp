#include "server/app/EventLog.h"

#include <cstdio>

namespace zelnor {

void LogEvent(const std::string& text) {
  std::string line = "ZelnorServer: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Where standard error is buffered (a pipe on Windows), the line would
  // otherwise reach the log only much later.
  std::fflush(stderr);
}

}  // namespace zelnor
