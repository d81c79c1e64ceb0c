/*
 * Helpers for tests of the simulated library. One set sets or clears KAVUSB_SIM, reloads the
 * library and captures what it writes to stderr, finds a device by a 4-byte tag, and sets stream
 * clocks. The other set works on streamed samples: TPacketSplitter keeps its state across Feed
 * calls, so a stream can be fed in chunks of any size. Its packets go through PackBits and are
 * compared with DocumentedPacket, or read back with SequenceOf.
 */
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/KavUSBSim.h"

namespace zelnor {

namespace simtest {

std::string LoadSetting(const char* value) {
  if (value == nullptr)
    unsetenv("KAVUSB_SIM");
  else
    setenv("KAVUSB_SIM", value, 1);
  // Capture starts before the reload so that anything the reload prints is returned.
  testing::internal::CaptureStderr();
  KavUSBSim_Reload();
  return testing::internal::GetCapturedStderr();
}

uint32_t FindTag(uint32_t tag) {
  // Least significant byte first, so tag 0x11223344 becomes 44 33 22 11.
  const uint8_t bytes[4] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
                            static_cast<uint8_t>(tag >> 24)};
  return GetDeviceByEEPROMData(0, 4, bytes);
}

uint32_t SetClocks(uint32_t device, double readHz, double writeHz) {
  return DIO_StreamSetClocks(device, &readHz, &writeHz);
}

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Samples before the first gap are dropped as a partial packet. A packet is stored only when a gap
// closes it, so a trailing run stays in FCurrent. Feeding G 1 0 G G 1 yields one packet {1,0},
// with the last 1 still pending.
void TPacketSplitter::Feed(const uint16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bool gap = (samples[i] & Gap) != 0;
    if (gap) {
      // A gap seen in Between stores nothing, so consecutive gaps never make empty packets.
      if (FState == TState::Receiving) FPackets.push_back(std::move(FCurrent));
      FCurrent.clear();
      FState = TState::Between;
    } else if (FState != TState::NotYet) {
      FCurrent.push_back(samples[i]);
      FState = TState::Receiving;
    }
  }
}

std::vector<uint8_t> PackBits(const std::vector<uint16_t>& samples) {
  // Rounds up: 10 samples need 2 bytes.
  std::vector<uint8_t> bytes((samples.size() + 7) / 8, 0);
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i] & 1) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return bytes;
}

std::vector<uint8_t> DocumentedPacket(uint32_t sequence, uint32_t bits) {
  size_t whole = bits / 8;
  std::vector<uint8_t> bytes((bits + 7) / 8, 0);
  uint8_t seq[4] = {static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                    static_cast<uint8_t>(sequence >> 16), static_cast<uint8_t>(sequence >> 24)};
  // Fewer than 5 whole bytes leaves no room for a checksum, so only the sequence bytes that fit
  // are kept. Bits 12 gives 2 bytes: the sequence's low byte, then the next byte masked to its low
  // 4 bits.
  if (whole < 5) {
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) bytes[i] = seq[i];
    if (bits % 8) bytes.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    return bytes;
  }
  unsigned sum = 0;
  // Bytes 0 to 3 hold the sequence. Bytes after that, up to whole-2, hold (sequence+i)%256. A
  // partial final byte is left zero.
  for (size_t i = 0; i + 1 < whole; ++i) {
    bytes[i] = i < 4 ? seq[i] : static_cast<uint8_t>((sequence + i) % 256);
    sum += bytes[i];
  }
  // Makes the sum of all whole bytes a multiple of 256. With sequence 1 and bits 40, bytes 1,0,0,0
  // sum to 1, so the last byte is 255.
  bytes[whole - 1] = static_cast<uint8_t>((256 - sum % 256) % 256);
  return bytes;
}

uint32_t SequenceOf(const std::vector<uint8_t>& bytes) {
  uint32_t sequence = 0;
  // Little-endian; a packet shorter than 4 bytes leaves the high bytes zero.
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) sequence |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return sequence;
}

}  // namespace simtest

}  // namespace zelnor
