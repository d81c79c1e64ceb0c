#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"
#include "protocol/Tags.h"

namespace zelnor {

// Tags of the messages a client sends and receives, and their headers.
namespace Tags = protocol::Tags;
namespace Headers = protocol::Headers;

// The serialised request chunk, or nothing when it could not be built.
std::optional<std::string> BuildRequest(std::string_view tag, THeaderEntries headers = {}, std::string_view payload = {});

}  // namespace zelnor
