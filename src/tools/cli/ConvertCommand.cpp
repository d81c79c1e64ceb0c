/*
 * Converts a recording of packets into a VCD waveform. RunConvert first opens the recording and
 * checks its link type, then opens the sink on a file or on standard output. It then copies each
 * record's stamp and bytes to the sink until the reader reports the end or a failure. Records
 * holding fewer bytes than their whole length are counted, and that count goes to standard error
 * once the sink has finished.
 */
#include "tools/cli/ConvertCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/RecordingReader.h"
#include "tools/cli/CliError.h"
#include "tools/cli/VcdSink.h"

namespace zelnor {

namespace {

// Any recording of packets, records cut when they were recorded included:
// the waveform shows what was recorded of them.
formats::TRecordingReader OpenRecording(const std::string& path) {
  formats::TRecordingReader recording = formats::TRecordingReader::OpenFile(path);
  // OpenFile reports a failure through OpenError rather than by throwing, so the text is checked
  // before the reader is used.
  if (!recording.OpenError().empty()) throw ECliError("cannot read " + path + ": " + recording.OpenError());
  int linkType = recording.LinkType();
  if (linkType != formats::RecordingLinkType)
    throw ECliError(path + " is not a recording of packets: its link type is " + std::to_string(linkType) +
                    ", not " + std::to_string(formats::RecordingLinkType));
  return recording;
}

std::unique_ptr<TPacketSink> OpenWaveform(const TConvertOptions& options) {
  TVcdHeading heading{VcdProgramName(), options.Port.Name(), options.ClockHz, options.PacketBits};
  // Standard output is passed as not owned, so the sink never closes it.
  if (options.Output.empty()) return MakeVcdSink(heading, stdout, false, "standard output");
  std::FILE* file = std::fopen(options.Output.c_str(), "wb");
  if (file == nullptr) throw ECliError("cannot open " + options.Output + ": " + std::strerror(errno));
  // The sink owns this file and closes it.
  return MakeVcdSink(heading, file, true, options.Output);
}

}  // namespace

uint64_t RunConvert(const TConvertOptions& options) {
  formats::TRecordingReader recording = OpenRecording(options.Input);
  // The sink is opened after the recording, so a bad input throws before any output file is
  // created.
  std::unique_ptr<TPacketSink> sink = OpenWaveform(options);
  uint64_t packets = 0;
  uint64_t cut = 0;
  formats::TRecord record{};
  formats::TRecordingReader::TStep step;
  // The same record is filled again on every round, and the step tells a record apart from a clean
  // end or a failure.
  while ((step = recording.Next(record)) == formats::TRecordingReader::TStep::Record) {
    if (record.Bytes.size() < record.WholeLength) ++cut;
    // A false Write means the destination takes no more: the count so far is returned, with
    // neither Finish nor the note on cut records.
    if (!sink->Write(TStampTime::FromEpoch(record.Seconds, record.Micros), record.Bytes)) return packets;
    ++packets;
  }
  if (step == formats::TRecordingReader::TStep::Failed)
    throw ECliError("cannot read " + options.Input + ": " + recording.FailureText());
  // Reached only at a clean end of the recording.
  sink->Finish();
  if (cut > 0)
    std::fprintf(stderr, "zelnor: %llu packets were recorded cut; the waveform shows what was recorded of them\n",
                 static_cast<unsigned long long>(cut));
  return packets;
}

}  // namespace zelnor
