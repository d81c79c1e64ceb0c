/*
 * Builds a serialised request chunk from a tag, headers and payload; any exception while building
 * or saving gives an empty result instead.
 */
#include "client/api/Requests.h"

#include <utility>

namespace zelnor {

std::optional<std::string> BuildRequest(std::string_view tag, THeaderEntries headers, std::string_view payload) {
  try {
    TDIFFChunk request;
    request.SetTag(tag);
    for (THeaderEntry& header : headers) request.AddHeader(std::move(header.Name), std::move(header.Value));
    request.Payload().assign(payload);
    return request.SaveToString();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zelnor
