#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "formats/RecordingReader.h"

namespace zelnor::formats {

// A recording read as packets to send or play: refused when it has another
// link type, holds no record, or a record that is empty or was cut when it
// was recorded, since none of those is the packet that was seen.
class TPacketRecordingReader {
public:
  explicit TPacketRecordingReader(TRecordingReader reader);

  // Empty, or what is wrong with the file, in words that follow its name.
  const std::string& Error() const { return FError; }
  // The next packet; none at the end or once Error says what is wrong.
  std::optional<TRecord> Next();

private:
  std::string Check(const TRecord& record) const;

  TRecordingReader FReader;
  std::string FError;
  size_t FRecords = 0;
};

}  // namespace zelnor::formats
