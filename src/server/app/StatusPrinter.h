#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/MainLoop.h"

namespace zelnor {

// Prints the status lines to a stream once at the start and then every
// interval while it lives, a blank line after each rebuild. Once a write
// fails (the reader of a pipe went away, a full disk) it prints no more;
// the server goes on without it. Main thread only.
class TStatusPrinter {
public:
  using TRebuild = std::function<std::vector<std::string>()>;

  TStatusPrinter(TMainLoop& mainLoop, TRebuild rebuild, std::FILE* stream, uint32_t intervalMs);
  ~TStatusPrinter();
  TStatusPrinter(const TStatusPrinter&) = delete;
  TStatusPrinter& operator=(const TStatusPrinter&) = delete;

private:
  // Rebuilds and writes the lines; false when the stream failed.
  bool Print();
  void Tick();

  TMainLoop& FMainLoop;
  const TRebuild FRebuild;
  std::FILE* const FStream;
  TMainLoop::TTimerId FTimer = 0;
};

}  // namespace zelnor
