/*
 * Formats a read's packet and byte counts with their rate and elapsed time, and redraws them on
 * one line of a stream by returning the carriage to the line's start. Update draws only once a
 * quarter second has passed since the last draw. Finish always draws and then ends the line. Draw
 * pads the text with blanks to the width of the previous line. A disabled display writes nothing.
 */
#include "tools/cli/Progress.h"

namespace zelnor {

namespace {
// How often the line is redrawn at most.
constexpr auto RedrawInterval = std::chrono::milliseconds(250);
}  // namespace

std::string ProgressText(uint64_t packets, uint64_t bytes, double seconds) {
  char text[128];
  // The rate is zero when no time has passed, so nothing is divided by zero; 1234 packets in 12.1
  // s gives "102.0/s".
  double rate = seconds > 0.0 ? static_cast<double>(packets) / seconds : 0.0;
  std::snprintf(text, sizeof text, "%llu packets  %.1f/s  %llu bytes  %.1f s", static_cast<unsigned long long>(packets),
                rate, static_cast<unsigned long long>(bytes), seconds);
  return text;
}

TProgress::TProgress(bool enabled, std::FILE* stream)
    : FEnabled(enabled), FStream(stream), FStart(TClock::now()), FLastDraw(FStart) {}

void TProgress::Update(uint64_t packets, uint64_t bytes) {
  if (!FEnabled) return;
  TClock::time_point now = TClock::now();
  // Updates arriving sooner than RedrawInterval after the last draw are dropped, so a fast loop
  // does not flood the terminal.
  if (now - FLastDraw < RedrawInterval) return;
  Draw(packets, bytes, now);
}

void TProgress::Finish(uint64_t packets, uint64_t bytes) {
  if (!FEnabled) return;
  Draw(packets, bytes, TClock::now());
  std::fputc('\n', FStream);
}

void TProgress::Draw(uint64_t packets, uint64_t bytes, TClock::time_point now) {
  FLastDraw = now;
  std::string text = ProgressText(packets, bytes, std::chrono::duration<double>(now - FStart).count());
  // Blanks over the end of a longer line drawn before.
  size_t width = text.size();
  // Blanks erase what is left of a longer line drawn before: a 38-character line after a
  // 40-character one gets two blanks. FLastWidth keeps the unpadded 38.
  if (width < FLastWidth) text.append(FLastWidth - width, ' ');
  FLastWidth = width;
  std::fprintf(FStream, "\r%s", text.c_str());
  // With no newline written, the line could otherwise sit in the stream's buffer.
  std::fflush(FStream);
}

}  // namespace zelnor
