#pragma once

#include <KavUSB.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelnor {

namespace simtest {

using TClock = std::chrono::steady_clock;

constexpr uint32_t InputTag0 = 0x00A5ED10;
constexpr uint32_t InputTag1 = 0x00A5ED11;
constexpr uint32_t InputTag2 = 0x00A5ED12;
constexpr uint32_t OutputTag = 0x00A5ED00;
constexpr uint16_t Gap = 0x0100;

// Sets KAVUSB_SIM (unsets it for nullptr), makes the library read it again,
// and returns what the library wrote to standard error meanwhile.
std::string LoadSetting(const char* value);

// GetDeviceByEEPROMData with the tag's 4 bytes at address 0.
uint32_t FindTag(uint32_t tag);

// Sets both clocks; returns the status.
uint32_t SetClocks(uint32_t device, double readHz, double writeHz);

double SecondsSince(TClock::time_point start);

// Cuts a sample stream into packets the way a port server does: a packet is
// a run of samples with the gap bit clear that follows a gap sample.
class TPacketSplitter {
public:
  void Feed(const uint16_t* samples, size_t count);
  const std::vector<std::vector<uint16_t>>& Packets() const { return FPackets; }

private:
  enum class TState { NotYet, Receiving, Between };
  TState FState = TState::NotYet;
  std::vector<uint16_t> FCurrent;
  std::vector<std::vector<uint16_t>> FPackets;
};

// The packet's data bits packed first bit to bit 0 of the first byte.
std::vector<uint8_t> PackBits(const std::vector<uint16_t>& samples);

// The bytes the documentation promises for packet number sequence of a simulated
// input with packets of bits bits, written from docs/server.md alone.
std::vector<uint8_t> DocumentedPacket(uint32_t sequence, uint32_t bits);

// The sequence number a packet carries in its first 4 bytes (fewer for
// short packets).
uint32_t SequenceOf(const std::vector<uint8_t>& bytes);

}  // namespace simtest

}  // namespace zelnor
