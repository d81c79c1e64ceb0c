#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zelnor {

// The most handles (of one library) open at once.
constexpr uint32_t MaxLiveHandles = 4096;

// The handles a library gave out and has not closed, by value. A value is
// the handle's slot in the low bits and the slot's generation above them; a
// slot freed by a close gets its next generation, so the closed value never
// names the slot again, whatever handle takes it over. Pointer-sized values
// leave 20 bits for the generation on 32-bit systems (a value comes back
// only after its slot was taken over a million times), 52 on 64-bit ones
// (never). Slots are taken over oldest freed first. Not locked: callers
// hold their own lock.
template <typename T>
class THandleTable {
public:
  static constexpr unsigned SlotBits = 12;
  static_assert(MaxLiveHandles == uintptr_t{1} << SlotBits);
  static constexpr uintptr_t SlotMask = (uintptr_t{1} << SlotBits) - 1;
  static constexpr uintptr_t MaxGeneration = ~uintptr_t{0} >> SlotBits;

  // A new handle value for object; 0 when MaxLiveHandles are open.
  uintptr_t Add(T* object) {
    uint32_t slot;
    if (!FFree.empty()) {
      slot = FFree.front();
      FFree.pop_front();
    } else if (FSlots.size() < MaxLiveHandles) {
      slot = static_cast<uint32_t>(FSlots.size());
      FSlots.push_back({});
    } else {
      return 0;
    }
    FSlots[slot].Object = object;
    return ValueOf(slot);
  }

  // The object of a live handle value; nullptr for any other value.
  T* Find(uintptr_t value) const {
    const uintptr_t slot = value & SlotMask;
    if (slot >= FSlots.size() || ValueOf(static_cast<uint32_t>(slot)) != value) return nullptr;
    return FSlots[slot].Object;
  }

  // Ends a live handle value: from now on it is found no more. Returns its
  // object, or nullptr for a value that is not live.
  T* Remove(uintptr_t value) {
    T* object = Find(value);
    if (object == nullptr) return nullptr;
    TSlot& slot = FSlots[value & SlotMask];
    slot.Object = nullptr;
    // Generation 0 is never used, so no value is 0.
    slot.Generation = slot.Generation == MaxGeneration ? 1 : slot.Generation + 1;
    FFree.push_back(static_cast<uint32_t>(value & SlotMask));
    return object;
  }

  static uint32_t SlotOf(uintptr_t value) { return static_cast<uint32_t>(value & SlotMask); }

private:
  struct TSlot {
    T* Object = nullptr;
    uintptr_t Generation = 1;
  };

  uintptr_t ValueOf(uint32_t slot) const {
    return FSlots[slot].Object == nullptr ? 0 : FSlots[slot].Generation << SlotBits | slot;
  }

  std::vector<TSlot> FSlots;
  std::deque<uint32_t> FFree;
};

}  // namespace zelnor
