#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/ports/PacketAssembler.h"

namespace zelnor {

// Keeps what an assembler hands over, and checks that it keeps to the sink's
// contract. Fresh storage is filled with a marker, so that a byte the assembler
// failed to write, or a partial byte it did not clear above its last bit, shows.
class TRecordingPacketSink : public TPacketSink {
public:
  static constexpr uint8_t Unwritten = 0xA5;

  std::vector<std::vector<uint8_t>> Packets;
  std::vector<uint32_t> StartCapacities;
  std::vector<uint32_t> GrowCapacities;
  int Drops = 0;

  uint8_t* StartPacket(uint32_t capacity) override {
    EXPECT_FALSE(FUnderWay) << "a packet began while another was under way";
    FUnderWay = true;
    StartCapacities.push_back(capacity);
    FStorage.assign(capacity, Unwritten);
    return FStorage.data();
  }

  uint8_t* GrowPacket(uint32_t capacity, uint32_t len) override {
    EXPECT_TRUE(FUnderWay);
    EXPECT_GT(capacity, FStorage.size());
    EXPECT_LE(len, FStorage.size());
    GrowCapacities.push_back(capacity);
    FStorage.resize(capacity, Unwritten);
    return FStorage.data();
  }

  void FinishPacket(uint32_t len) override {
    EXPECT_TRUE(FUnderWay);
    EXPECT_LE(len, FStorage.size());
    FUnderWay = false;
    Packets.emplace_back(FStorage.begin(), FStorage.begin() + len);
  }

  void DropPacket() override {
    EXPECT_TRUE(FUnderWay);
    FUnderWay = false;
    ++Drops;
  }

private:
  bool FUnderWay = false;
  std::vector<uint8_t> FStorage;
};

}  // namespace zelnor
