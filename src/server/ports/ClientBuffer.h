#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelnor {

// The bytes one client sent that are not yet cut into requests. Requests are
// cut from the front by their length prefix; the front is only moved, and the
// storage compacted once the handled part outweighs the rest, so that many
// small requests arriving together cost linear time, and cutting one costs
// its own length, not what is held behind it.
class TClientBuffer {
public:
  // Takes bytes over without a copy while nothing is held.
  void Append(std::string&& bytes);
  // Cuts one whole serialised chunk (8 + N bytes, N the little-endian number
  // in bytes 4 to 7) off the front; empty while less than that is held.
  std::string CutRequest();
  // Bytes held and not yet cut.
  size_t Size() const { return FBytes.size() - FStart; }
  // Bytes the request at the front needs in all to be whole, as far as its
  // prefix tells: the prefix alone while it is not all in.
  size_t FrontRequestBytes() const;
  // Whether the request at the front declares a body longer than any chunk
  // reader accepts.
  bool DeclaresOversizedRequest() const;
  void Clear();

private:
  std::string FBytes;
  size_t FStart = 0;
};

}  // namespace zelnor
