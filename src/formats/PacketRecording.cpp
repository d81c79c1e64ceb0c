/*
 * Hands out the packets of a recording one at a time and stops at the first problem, keeping it in
 * FError as a phrase to follow the file's name. The constructor checks the open error and the link
 * type. Next steps the underlying reader and then checks each record with Check. FRecords counts
 * only the records accepted, so a message names the failing record by its 1-based position. Once
 * FError is set, Next returns nothing more.
 */
#include "formats/PacketRecording.h"

namespace zelnor::formats {

namespace {

// FRecords counts the records accepted so far, so with 0 accepted the record being checked is
// "record 1".
std::string RecordText(size_t index) { return "record " + std::to_string(index + 1); }

// "1 record", "2 records".
std::string RecordsText(size_t count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

}  // namespace

TPacketRecordingReader::TPacketRecordingReader(TRecordingReader reader) : FReader(std::move(reader)) {
  // Returning here means LinkType is never asked of a recording that did not open.
  if (!FReader.OpenError().empty()) {
    FError = "cannot read it: " + FReader.OpenError();
    return;
  }
  const int linkType = FReader.LinkType();
  if (linkType != RecordingLinkType)
    FError = "link type " + std::to_string(linkType) + ", not " + std::to_string(RecordingLinkType) +
             " (USER0) as packet recordings have";
}

std::optional<TRecord> TPacketRecordingReader::Next() {
  // An error is final: after it, Next no longer reads, and Error keeps its first reason.
  if (!FError.empty()) return std::nullopt;
  TRecord record{};
  switch (FReader.Next(record)) {
    case TRecordingReader::TStep::End:
      // Reaching the end after at least one packet is a plain end with no error.
      if (FRecords == 0) FError = "holds no packet";
      return std::nullopt;
    case TRecordingReader::TStep::Failed:
      // For example, a break after two good packets gives "after 2 records: " followed by
      // libpcap's text.
      FError = "after " + RecordsText(FRecords) + ": " + FReader.FailureText();
      return std::nullopt;
    case TRecordingReader::TStep::Record:
      break;
  }
  FError = Check(record);
  if (!FError.empty()) return std::nullopt;
  // A record is counted only once it has passed Check.
  ++FRecords;
  return record;
}

std::string TPacketRecordingReader::Check(const TRecord& record) const {
  // The cut test comes first, so a record cut to 0 of its 60 bytes is reported as cut, not as
  // empty.
  if (record.Bytes.size() < record.WholeLength)
    return RecordText(FRecords) + " was cut to " + std::to_string(record.Bytes.size()) + " of its " +
           std::to_string(record.WholeLength) + " bytes when it was recorded";
  if (record.Bytes.empty()) return RecordText(FRecords) + " is empty";
  return {};
}

}  // namespace zelnor::formats
