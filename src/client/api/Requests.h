#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chunks/DIFFChunks.h"

// Tags of the messages a client sends and receives.
namespace Tags {
inline constexpr std::string_view ReadLatest = "RREQL";
inline constexpr std::string_view ReadAll = "RREQA";
inline constexpr std::string_view ReadOldest = "RREQ?";
inline constexpr std::string_view Resend = "RETRY";
inline constexpr std::string_view Write = "WDATA";
inline constexpr std::string_view Clear = "CLEAR";
inline constexpr std::string_view GoClear = "GOCLR";
inline constexpr std::string_view Go = "GOGO.";
inline constexpr std::string_view SetFreq = "WFREQ";
inline constexpr std::string_view SetBits = "WBITS";
inline constexpr std::string_view SetBlockSize = "WBKSZ";
inline constexpr std::string_view SetLines = "WDIO1";
inline constexpr std::string_view Data = "RDATA";
inline constexpr std::string_view Written = "WRESP";
inline constexpr std::string_view NotWorking = "NOWRK";
inline constexpr std::string_view WrongDirection = "IOERR";
}  // namespace Tags

// The serialised request chunk, or nothing when it could not be built.
std::optional<std::string> BuildRequest(std::string_view tag, THeaderEntries headers = {}, std::string_view payload = {});
