#pragma once

#include <cstddef>
#include <cstdint>

namespace zelnor {

// Bounds of the simulated devices; docs/limits.md lists them.

// Samples an input device holds for its reader; older ones are lost.
constexpr uint32_t DeviceFifoSamples = 65536;
// Samples an output device holds before its clock has sent them.
constexpr uint32_t OutputFifoSamples = 4096;
// Samples a loopback line holds for an input that reads slower than its
// output writes; older ones are lost.
constexpr uint32_t LoopLineSamples = 65536;
// Longest time a frame transfer waits for samples or for room.
constexpr uint32_t FrameTimeoutMs = 100;
// Fastest stream clock; faster settings are cut to it and written back.
constexpr double MaxClockHz = 40e6;
// Largest frame transfer, so that its byte count fits the 32-bit result.
constexpr uint32_t MaxFramePoints = 1u << 24;
// Size of a device's EEPROM; its first 4 bytes hold the tag.
constexpr uint32_t EepromBytes = 256;
// Devices one KAVUSB_SIM setting may list.
constexpr uint32_t MaxSimDevices = 16;
// Characters of a setting's text quoted in its error message, escapes
// included; longer text is cut, so that the message stays one short line.
constexpr size_t MaxQuotedChars = 40;
// Range of the bits= and gap= settings.
constexpr uint32_t MaxPacketBits = 65536;
constexpr uint32_t MaxGapSamples = 65536;
// Bytes a replayed recording may hold in all, each record counted as its
// packet bytes and ReplayRecordCostBytes more; the devices replaying one
// file share one copy in memory.
constexpr size_t MaxReplayBytes = size_t{64} << 20;
// Longest time the unplug= and plug= settings keep a device away.
constexpr uint32_t MaxAbsentMs = 3600000;
// What a record costs in memory beyond its packet bytes (its entry and the
// least block of its own bytes), so that a file of millions of one-byte
// records is bound by what it costs, not by its packet bytes alone.
constexpr size_t ReplayRecordCostBytes = 64;

constexpr uint32_t DefaultPacketBits = 176;
constexpr uint32_t DefaultGapSamples = 16;

// Sample values on the stream: bit 8 is the gap line, bit 0 the data line.
constexpr uint16_t GapSample = 0x0100;
constexpr uint16_t DataBitMask = 0x0001;

}  // namespace zelnor
