// Builds without libpcap (the Windows ones) neither read nor write
// recordings: every file fails to open, saying why.
#include "formats/RecordingReader.h"
#include "formats/RecordingWriter.h"

namespace zelnor::formats {

namespace {

// The one message that every reader and writer in this build gives as OpenError, and that readers
// give as FailureText.
const char* const Unavailable = "recordings are not available in this build (it was built without libpcap)";

}  // namespace

// TFile holds only the message, so every reader starts out with its open error set.
struct TRecordingReader::TFile {
  std::string OpenError = Unavailable;
};

struct TRecordingWriter::TFile {
  std::string OpenError = Unavailable;
};

bool RecordingsAvailable() { return false; }

// The path is not looked at, because no file is ever opened.
TRecordingReader TRecordingReader::OpenFile(const std::string&) { return TRecordingReader(std::make_unique<TFile>()); }

TRecordingReader TRecordingReader::OpenStream(std::FILE* stream, bool owned) {
  // The stream is closed just as the libpcap reader does after a failed open, so the caller's
  // ownership of it is the same in both builds.
  if (owned) std::fclose(stream);
  return TRecordingReader(std::make_unique<TFile>());
}

TRecordingReader::TRecordingReader(std::unique_ptr<TFile> file) : FFile(std::move(file)) {}
TRecordingReader::TRecordingReader(TRecordingReader&&) noexcept = default;
TRecordingReader& TRecordingReader::operator=(TRecordingReader&&) noexcept = default;
TRecordingReader::~TRecordingReader() = default;

const std::string& TRecordingReader::OpenError() const { return FFile->OpenError; }
// No recording is ever open, so there is no real link type to give.
int TRecordingReader::LinkType() const { return 0; }
// Next gives Failed rather than End, so a reader used without checking OpenError still reports an
// error, and FailureText gives the same message.
TRecordingReader::TStep TRecordingReader::Next(TRecord&) { return TStep::Failed; }
std::string TRecordingReader::FailureText() const { return FFile->OpenError; }

TRecordingWriter TRecordingWriter::Create(const std::string&) { return TRecordingWriter(std::make_unique<TFile>()); }

TRecordingWriter::TRecordingWriter(std::unique_ptr<TFile> file) : FFile(std::move(file)) {}
TRecordingWriter::TRecordingWriter(TRecordingWriter&&) noexcept = default;
TRecordingWriter& TRecordingWriter::operator=(TRecordingWriter&&) noexcept = default;
TRecordingWriter::~TRecordingWriter() = default;

const std::string& TRecordingWriter::OpenError() const { return FFile->OpenError; }
// Nothing is written, and every packet gives false.
bool TRecordingWriter::Write(int64_t, int32_t, std::span<const uint8_t>) { return false; }
// Nothing is buffered, and every flush gives false.
bool TRecordingWriter::Flush() { return false; }

}  // namespace zelnor::formats
