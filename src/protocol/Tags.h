#pragma once

#include <cstdint>
#include <string_view>

// The words client and server speak: the tags of requests and replies, and
// the names of the headers they carry.
namespace zelnor::protocol {

namespace Tags {
// Requests.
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
// Whether the port's device works; answered by Working or NotWorking, and
// moves no packet.
inline constexpr std::string_view AskWorking = "OKOK?";
// The port's counters, answered by Counts. A server that does not know the
// request ignores it, as it does any unknown tag, so an asker that hears
// nothing in time treats the counters as not reported.
inline constexpr std::string_view AskCounts = "RSTAT";

// Replies.
inline constexpr std::string_view Data = "RDATA";
inline constexpr std::string_view Written = "WRESP";
inline constexpr std::string_view Working = "OKOK.";
inline constexpr std::string_view NotWorking = "NOWRK";
inline constexpr std::string_view WrongDirection = "IOERR";
inline constexpr std::string_view Counts = "STATS";
}  // namespace Tags

namespace Headers {
// The device status, in Working and NotWorking and the counters answer.
inline constexpr std::string_view Status = "Status";
// Why a port refused a direction (WrongDirection): NoRead or NoWrite.
inline constexpr std::string_view Type = "Type";
inline constexpr std::string_view NoRead = "No Read";
inline constexpr std::string_view NoWrite = "No Write";
// Data replies: the packets' times, and their sizes for ReadAll.
inline constexpr std::string_view Time = "Time";
inline constexpr std::string_view Size = "Size";
// The bytes written (Written), or the block size asked for (SetBlockSize).
inline constexpr std::string_view Bytes = "Bytes";
// ReadOldest: the longest packet the caller takes.
inline constexpr std::string_view Len = "Len";
inline constexpr std::string_view Hz = "Hz";
inline constexpr std::string_view Bits = "Bits";
}  // namespace Headers

// SetLines: digital lines 0 to DigitalLineCount - 1, each a header whose
// name is the line's number as one byte.
inline constexpr uint32_t DigitalLineCount = 32;

// The highest stream clock a SetFreq request carries; clients clamp to it.
inline constexpr int32_t MaxStreamClockHz = 40000000;

}  // namespace zelnor::protocol
