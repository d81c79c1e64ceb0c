/*
 * Prints once from the constructor and starts the main-loop timer only if that first write
 * succeeded. The first failed tick stops the timer and resets its id to zero, so the destructor
 * stops nothing.
 */
#include "server/app/StatusPrinter.h"

#include <utility>

namespace zelnor {

TStatusPrinter::TStatusPrinter(TMainLoop& mainLoop, TRebuild rebuild, std::FILE* stream, uint32_t intervalMs)
    : FMainLoop(mainLoop), FRebuild(std::move(rebuild)), FStream(stream) {
  if (Print()) FTimer = FMainLoop.StartTimer(intervalMs, [this] { Tick(); });
}

TStatusPrinter::~TStatusPrinter() {
  if (FTimer != 0) FMainLoop.StopTimer(FTimer);
}

bool TStatusPrinter::Print() {
  std::string text;
  for (const std::string& line : FRebuild()) text += line + "\n";
  // A blank line sets each rebuild apart from the next.
  text += "\n";
  return std::fputs(text.c_str(), FStream) >= 0 && std::fflush(FStream) == 0;
}

void TStatusPrinter::Tick() {
  if (Print()) return;
  FMainLoop.StopTimer(FTimer);
  FTimer = 0;
}

}  // namespace zelnor
