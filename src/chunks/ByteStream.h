#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelnor {

// A byte stream with a current position: what chunks are loaded from and
// saved to. Reads and writes start at the position and move it on.
class TByteStream {
public:
  TByteStream() = default;
  TByteStream(const TByteStream&) = delete;
  TByteStream& operator=(const TByteStream&) = delete;
  virtual ~TByteStream() = default;

  virtual uint64_t Position() const = 0;
  // Any position is allowed, also one past the end; reads there get nothing.
  virtual void SetPosition(uint64_t position) = 0;
  virtual uint64_t Size() const = 0;
  // Copies up to count bytes into destination; returns how many it copied.
  virtual size_t Read(char* destination, size_t count) = 0;
  // Returns how many bytes the stream took.
  virtual size_t Write(const char* source, size_t count) = 0;
};

// A stream over a byte string it owns. Writing past the end grows the string;
// writing beyond it fills the gap with zero bytes.
class TMemoryStream : public TByteStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes);

  uint64_t Position() const override { return FPosition; }
  void SetPosition(uint64_t position) override { FPosition = position; }
  uint64_t Size() const override { return FBytes.size(); }
  size_t Read(char* destination, size_t count) override;
  size_t Write(const char* source, size_t count) override;

  const std::string& Bytes() const { return FBytes; }

private:
  std::string FBytes;
  uint64_t FPosition = 0;
};

}  // namespace zelnor
