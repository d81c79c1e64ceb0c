#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "tools/cli/PacketSink.h"
#include "tools/cli/VcdWriter.h"

namespace zelnor {

// The packets as a waveform (see VcdWriter.h) into an open stream (standard
// output, or a file the sink owns when owned); name is what errors call it.
// The file is written as the packets come: memory does not grow with their
// count. Finish ends it; a read cut short by a failed write leaves it
// unfinished.
std::unique_ptr<TPacketSink> MakeVcdSink(TVcdHeading heading, std::FILE* stream, bool owned, std::string name);

// Whether an output file name asks for a waveform (it ends in ".vcd").
bool NamesWaveform(std::string_view path);

// "zelnor 1.0.0": the program a waveform's heading names.
std::string VcdProgramName();

}  // namespace zelnor
