/*
 * Lays packets out as a VCD waveform with two one-bit wires: gap, which is high between packets,
 * and data, which carries a packet's bits, one per clock sample. Times are counted in samples and
 * printed as the sample times the period, in timescale units. Place puts each packet so that it
 * ends at its stamp, measured from the first packet, or straight after the previous packet where
 * that would overlap it. Text collects in FText and goes to the emit callback after each packet,
 * or sooner once it reaches VcdPieceBytes. The heading is written with the first packet, or by
 * Finish when no packet came.
 */
#include "tools/cli/VcdWriter.h"

#include <limits>

#include "tools/cli/CliError.h"

namespace zelnor {

namespace {

constexpr uint64_t PicosecondsPerSecond = 1000000000000;
constexpr int64_t MicrosecondsPerSecond = 1000000;
constexpr const char* UnitNames[] = {"ps", "ns", "us", "ms", "s"};
constexpr const char* Multipliers[] = {"1", "10", "100"};

// The identifier codes of the two wires.
constexpr char GapCode = '!';
constexpr char DataCode = '"';

uint64_t SampleCount(const TVcdHeading& heading, std::span<const uint8_t> bytes) {
  uint64_t all = 8 * static_cast<uint64_t>(bytes.size());
  // PacketBits can only shorten a packet: 3 bytes at 20 bits give 20 samples, and at 30 bits give
  // 24.
  return heading.PacketBits && *heading.PacketBits < all ? *heading.PacketBits : all;
}

std::string HeadingComment(const TVcdHeading& heading, const TVcdTimescale& timescale) {
  std::string bits = heading.PacketBits ? std::to_string(*heading.PacketBits) + " bits per packet"
                                        : "every bit of each packet's bytes";
  std::string text = "$comment\n\tport " + heading.Port + ", clock " + std::to_string(heading.ClockHz) + " Hz, " +
                     bits +
                     "\n\tgap: high between packets; data: the packet's bits, one per sample, bit 0 of byte 0 "
                     "first\n\teach packet ends at its time stamp, or starts one gap sample after the packet "
                     "before it where their stamps are closer than its length\n";
  if (timescale.Rounded)
    text += "\tone sample period is taken as " + std::to_string(timescale.PeriodUnits) +
            " ps: the clock's period is no whole number of ps\n";
  return text + "$end\n";
}

}  // namespace

std::string TVcdTimescale::UnitText() const {
  // The exponent picks a multiplier and a unit: 4 gives "10 ns" and 6 gives "1 us".
  return std::string(Multipliers[Exponent % 3]) + " " + UnitNames[Exponent / 3];
}

TVcdTimescale ChooseVcdTimescale(uint32_t clockHz) {
  TVcdTimescale timescale;
  // A clock that does not divide a second into whole picoseconds gets its period rounded to the
  // nearest picosecond, at exponent 0. 3 MHz gives 333333 ps.
  if (PicosecondsPerSecond % clockHz != 0) {
    timescale.PeriodUnits = (PicosecondsPerSecond + clockHz / 2) / clockHz;
    timescale.Rounded = true;
    return timescale;
  }
  timescale.PeriodUnits = PicosecondsPerSecond / clockHz;
  // Trailing zeros move into the exponent: 1 MHz has a period of 1000000 ps, which becomes 1 at
  // exponent 6, "1 us". clockHz must be nonzero, and a uint32 clock always leaves a period of at
  // least 232 ps.
  while (timescale.PeriodUnits % 10 == 0) {
    timescale.PeriodUnits /= 10;
    ++timescale.Exponent;
  }
  return timescale;
}

TVcdWriter::TVcdWriter(TVcdHeading heading, TEmit emit)
    : FHeading(std::move(heading)), FTimescale(ChooseVcdTimescale(FHeading.ClockHz)), FEmit(std::move(emit)),
      FLastSample(std::numeric_limits<int64_t>::max() / static_cast<int64_t>(FTimescale.PeriodUnits)) {}

void TVcdWriter::Heading(const TStampTime& date) {
  FText += "$date\n\t" + date.LocalText() + "\n$end\n$version\n\t" + FHeading.Program + "\n$end\n";
  FText += HeadingComment(FHeading, FTimescale);
  FText += "$timescale " + FTimescale.UnitText() + " $end\n";
  FText += "$scope module " + FHeading.Port + " $end\n";
  FText += std::string("$var wire 1 ") + GapCode + " gap $end\n";
  FText += std::string("$var wire 1 ") + DataCode + " data $end\n";
  FText += "$upscope $end\n$enddefinitions $end\n";
  // At time 0 gap starts high and data starts low.
  FText += std::string("#0\n$dumpvars\n1") + GapCode + "\n0" + DataCode + "\n$end\n";
  FHeadingWritten = true;
}

void TVcdWriter::Packet(const TStampTime& stamp, std::span<const uint8_t> bytes) {
  if (!FHeadingWritten) Heading(stamp);
  ++FPackets;
  uint64_t bits = SampleCount(FHeading, bytes);
  // A packet without samples is still counted, but it draws nothing and does not move FLastEnd.
  if (bits == 0) return;  // no sample: nothing to show
  int64_t start = Place(stamp, bits);
  At(start);
  FText += std::string("0") + GapCode + "\n";
  bool data = false;
  for (uint64_t i = 0; i < bits; ++i) {
    // Bit i is bit i%8 of byte i/8, least significant first.
    bool bit = (bytes[i / 8] >> (i % 8) & 1) != 0;
    // Only changes of the data wire are written, so a long run of equal bits costs nothing.
    if (bit == data) continue;
    // A change at the first bit shares the timestamp already written for the packet's start.
    if (i > 0) At(start + static_cast<int64_t>(i));
    FText += (bit ? '1' : '0');
    FText += DataCode;
    FText += '\n';
    data = bit;
    EmitIfFull();
  }
  FLastEnd = start + static_cast<int64_t>(bits);
  At(FLastEnd);
  FText += std::string("1") + GapCode + "\n";
  // Data goes back low with the gap, so every gap shows data low.
  if (data) FText += std::string("0") + DataCode + "\n";
  Emit();
}

int64_t TVcdWriter::Place(const TStampTime& stamp, uint64_t bits) {
  using TWide = __int128;
  // Earliest leaves at least one gap sample after the previous packet. 128-bit arithmetic keeps
  // microseconds times the clock from overflowing.
  const TWide earliest = FLastEnd + 1;
  TWide start = earliest;
  if (FAnchorStamp) {
    int64_t micros = (stamp.Naive - FAnchorStamp->Naive).count();
    // Microseconds since the anchor are turned into samples, rounded to the nearest. A stamp
    // before the anchor counts as no time. At 1 MHz, 250 microseconds later puts the end 250
    // samples after the anchor's end.
    TWide samples = (TWide(micros < 0 ? 0 : micros) * FHeading.ClockHz + MicrosecondsPerSecond / 2) /
                    MicrosecondsPerSecond;
    TWide end = FAnchorEnd + samples;
    // Where the stamp's place would overlap the previous packet or pass the limit, the packet
    // follows the previous one instead and is counted as laid end to end.
    if (end - TWide(bits) >= earliest && end < FLastSample) {
      start = end - TWide(bits);
    } else {
      ++FLaidEndToEnd;
    }
  }
  // The sample after the packet ends the file at the latest.
  if (start + TWide(bits) >= FLastSample)
    throw ECliError("the waveform would pass the longest time a VCD file holds at " + std::to_string(FHeading.ClockHz) +
                    " Hz");
  // The first packet becomes the anchor: its stamp and the sample where it ends fix where every
  // later stamp lands.
  if (!FAnchorStamp) {
    FAnchorStamp = stamp;
    FAnchorEnd = static_cast<int64_t>(start) + static_cast<int64_t>(bits);
  }
  return static_cast<int64_t>(start);
}

void TVcdWriter::Finish(const TStampTime& now) {
  if (!FHeadingWritten) Heading(now);
  // A last timestamp one sample after the last packet marks where the waveform ends.
  At(FLastEnd + 1);
  FText += "$comment\n\t" + std::to_string(FPackets) + (FPackets == 1 ? " packet, " : " packets, ") +
           std::to_string(FLaidEndToEnd) + " of them laid end to end\n$end\n";
  Emit();
}

void TVcdWriter::At(int64_t sample) {
  FText += '#';
  // Samples are never negative and stay below FLastSample, so the product fits.
  FText += std::to_string(static_cast<uint64_t>(sample) * FTimescale.PeriodUnits);
  FText += '\n';
}

void TVcdWriter::EmitIfFull() {
  if (FText.size() >= VcdPieceBytes) Emit();
}

void TVcdWriter::Emit() {
  if (FText.empty()) return;
  FEmit(FText);
  FText.clear();
}

}  // namespace zelnor
