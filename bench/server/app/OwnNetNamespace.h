#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace zelnor {

// The benchmarks use the servers' fixed ports, so each runs itself once more
// inside a network namespace of its own. Returns only in that second run, or
// with false when the re-run could not be started.
inline bool RunInOwnNetNamespace(int argc, char** argv) {
  if (std::getenv("ZELNOR_NETNS") != nullptr) return true;
  std::vector<char*> again = {const_cast<char*>("/bin/sh"), const_cast<char*>(ZELNOR_IN_NETNS)};
  for (int index = 0; index < argc; ++index) again.push_back(argv[index]);
  again.push_back(nullptr);
  setenv("ZELNOR_NETNS", "0", 1);
  execv("/bin/sh", again.data());
  std::perror("in-netns.sh");
  return false;
}

}  // namespace zelnor
