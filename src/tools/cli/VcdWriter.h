#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/cli/StampTime.h"

namespace zelnor {

// Input packets as a Value Change Dump (IEEE 1364), the format waveform
// viewers open: a port's gap line and data line, sampled at its clock, each
// packet ending at its time stamp.

// The text a writer hands on at a time; a packet of many bits goes out in
// pieces of about this size, so that memory does not grow with its length.
constexpr size_t VcdPieceBytes = 65536;

// The time unit of a file and one sample period in it.
struct TVcdTimescale {
  // The unit is 10^Exponent ps.
  int Exponent = 0;
  uint64_t PeriodUnits = 1;
  // The clock's period is no whole number of ps: PeriodUnits is it rounded.
  bool Rounded = false;

  // "10 ps", "1 ns", "100 ms".
  std::string UnitText() const;
};

// The coarsest unit in which one period of clockHz (1 or more) is a whole
// number of units, down to 1 ps; for a clock whose period is no whole number
// of ps, 1 ps and the period rounded to it. Finer units are not used: 64-bit
// times of femtoseconds last only some two and a half hours.
TVcdTimescale ChooseVcdTimescale(uint32_t clockHz);

// What a file's heading says.
struct TVcdHeading {
  std::string Program;  // "zelnor 1.0.0"
  std::string Port;     // the scope of the two wires: "in0"
  uint32_t ClockHz = 0;
  // Samples of each packet; none: every bit of its bytes.
  std::optional<uint32_t> PacketBits;
};

// Writes the dump one packet at a time, handing its text to emit in pieces;
// it holds nothing of the packets it has written.
//
// Time runs in samples of the clock from 0, where the gap line is high. The
// first packet starts at sample 1; each later one ends where its stamp lies
// from the first one's, in whole samples, unless that leaves less than one
// gap sample after the packet before it (stamps of one device block are one
// reading of the clock): then it starts one gap sample after it, and counts
// as laid end to end. Values are written only where they change; the data
// line is low between packets.
class TVcdWriter {
public:
  using TEmit = std::function<void(std::string_view)>;

  TVcdWriter(TVcdHeading heading, TEmit emit);

  // One packet that ended at stamp. The heading goes out before the first
  // one, dated by its stamp. Throws ECliError once the file's time would pass
  // the 64-bit range of VCD times.
  void Packet(const TStampTime& stamp, std::span<const uint8_t> bytes);
  // Ends the dump one gap sample after the last packet, with a comment that
  // counts the packets; dated now when no packet came.
  void Finish(const TStampTime& now);

  uint64_t Packets() const { return FPackets; }
  uint64_t LaidEndToEnd() const { return FLaidEndToEnd; }

private:
  void Heading(const TStampTime& date);
  int64_t Place(const TStampTime& stamp, uint64_t bits);
  void At(int64_t sample);
  void EmitIfFull();
  void Emit();

  TVcdHeading FHeading;
  TVcdTimescale FTimescale;
  TEmit FEmit;
  std::string FText;
  bool FHeadingWritten = false;
  // The first packet's stamp and end, which the others are placed by.
  std::optional<TStampTime> FAnchorStamp;
  int64_t FAnchorEnd = 0;
  int64_t FLastEnd = 0;
  // The last sample whose time still fits a signed 64-bit VCD time.
  int64_t FLastSample;
  uint64_t FPackets = 0;
  uint64_t FLaidEndToEnd = 0;
};

}  // namespace zelnor
