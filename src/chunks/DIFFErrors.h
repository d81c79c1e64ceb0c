#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace zelnor {

// Common base that callers of the chunk codec catch. Messages may hold 00h
// bytes (a tag is inserted as it is), so the whole text is in Message();
// what() stops at the first 00h byte.
class EDIFFError : public std::runtime_error {
public:
  explicit EDIFFError(const std::string& message)
      : std::runtime_error(message), FMessage(std::make_shared<const std::string>(message)) {}

  const std::string& Message() const noexcept { return *FMessage; }

private:
  // Shared so that copying the exception cannot throw.
  std::shared_ptr<const std::string> FMessage;
};

// A serialised chunk that cannot be read (or a chunk too large to write).
class EDIFFBufferError : public EDIFFError {
public:
  using EDIFFError::EDIFFError;
};

// A tag that is not exactly 5 bytes long.
class EDIFFParseError : public EDIFFError {
public:
  using EDIFFError::EDIFFError;
};

}  // namespace zelnor
