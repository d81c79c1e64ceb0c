// The extension library's C entry points, every one of them here. Each runs
// its body inside one guard, so that no exception ever leaves the library.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KavZelnor.h"
#include "KavZelnorExt.h"
#include "chunks/HeaderInts.h"
#include "chunks/PortCountsChunk.h"
#include "client/common/HandleTable.h"
#include "client/ext/ChunkAsker.h"
#include "client/ext/ServiceBrowse.h"
#include "protocol/PortTable.h"
#include "protocol/ResultCodes.h"
#include "protocol/Tags.h"

using namespace zelnor;

// The object behind a ZLX_ASKER; the value callers hold is its table entry, not this address.
struct ZLXAsker {
  TChunkAsker Asker;
};

namespace {

// ZLX_ReadCounts copies counters by their CounterTable position, so each must have a place in the
// fixed values array.
static_assert(protocol::CounterTable.size() <= ZLX_MAX_COUNTERS, "ZLX_COUNTS has no room for every counter");

// The project's version as ZLX_Version gives it; both libraries are built
// from one version of the project.
constexpr uint32_t ZelnorVersionNumber = ZELNOR_VERSION_NUMBER;

// onFailure is a value taken before body runs, so it cannot reflect how far body got; callers that
// need that write an out-parameter first.
template <typename TResult, typename TBody>
TResult Guarded(TResult onFailure, TBody body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// The askers open now, by handle value (THandleTable), so that a closed or
// made-up one is refused rather than used, also once a newer asker took
// over its slot. Each asker is used by one thread at a time, as the header
// asks; the lock guards the table only.
class TLiveAskers {
public:
  // A full table gives value 0, which ZLX_Open sees as nullptr and reports as
  // OVX_ERROR_NO_NETWORK.
  ZLX_ASKER Add(ZLXAsker* asker) {
    std::lock_guard lock(FLock);
    return reinterpret_cast<ZLX_ASKER>(FAskers.Add(asker));
  }
  ZLXAsker* Find(ZLX_ASKER value) {
    std::lock_guard lock(FLock);
    return FAskers.Find(reinterpret_cast<uintptr_t>(value));
  }
  // Once removed, the value is refused by Find, so closing it a second time gives nullptr and
  // OVX_ERROR_BAD_UNIT.
  ZLXAsker* Remove(ZLX_ASKER value) {
    std::lock_guard lock(FLock);
    return FAskers.Remove(reinterpret_cast<uintptr_t>(value));
  }

private:
  std::mutex FLock;
  THandleTable<ZLXAsker> FAskers;
};

// Made on first use and never destroyed, so that nothing runs when the
// library unloads.
TLiveAskers& LiveAskers() {
  static auto* askers = new TLiveAskers;
  return *askers;
}

// The code for an asker's reason to have no answer.
int32_t FailureCode(TChunkAsker::TFailure failure) {
  // TimedOut takes the default branch.
  switch (failure) {
    case TChunkAsker::TFailure::ConnectionEnded:
      return OVX_ERROR_NOT_CONNECTED;
    case TChunkAsker::TFailure::Unreadable:
      return OVX_ERROR_READ_FAULT;
    default:
      return OVX_ERROR_TIMEOUT;
  }
}

// Asks tag and hands the answer to read, which says whether it read; an
// answer that does not is OVX_ERROR_READ_FAULT.
template <typename TRead>
int32_t Ask(ZLX_ASKER value, std::string_view tag, uint32_t timeoutMs, TRead read) {
  // The table lock is held only for the lookup, not while the question is asked.
  ZLXAsker* asker = LiveAskers().Find(value);
  if (asker == nullptr) return OVX_ERROR_BAD_UNIT;
  // A time-out of 0 from the C caller means no limit.
  std::unique_ptr<TDIFFChunk> reply = asker->Asker.Ask(tag, timeoutMs == 0 ? NoAskTimeout : timeoutMs);
  if (!reply) return FailureCode(asker->Asker.LastFailure());
  // Decoding a header may raise EDIFFError, which counts as a read fault here; any other exception
  // passes on to the caller's Guarded.
  try {
    if (read(*reply)) return OVX_ERROR_SUCCESS;
  } catch (const EDIFFError&) {
    // A header that does not read is no answer.
  }
  return OVX_ERROR_READ_FAULT;
}

// A table of texts made once: the port names for every direction and index.
const std::string& PortNameText(bool isInput, uint16_t index) {
  // Built once as a function-local static for both directions and every index up to PortIndexMask,
  // so the c_str handed out stays valid after the call returns.
  static const auto names = [] {
    std::array<std::array<std::string, protocol::PortIndexMask + 1>, 2> all;
    for (int input = 0; input < 2; ++input)
      for (uint16_t each = 0; each <= protocol::PortIndexMask; ++each)
        all[input][each] = protocol::TPortRef{input != 0, each}.Name();
    return all;
  }();
  // index is masked, so an index above PortIndexMask names the port of its low bits rather than
  // reading past the table.
  return names[isInput ? 1 : 0][index & protocol::PortIndexMask];
}

const char* CString(std::string_view text) {
  // Every text handed out is a literal of the tables, NUL-terminated.
  return text.data();
}

// FillServer copies every announced port and the version text into fixed fields; the version needs
// one byte more for the NUL CopyText writes.
static_assert(protocol::ServerPortCount <= ZLX_MAX_SERVER_PORTS, "ZLX_SERVER has no room for every port");
static_assert(protocol::MaxVersionLength < ZLX_MAX_VERSION_TEXT, "ZLX_SERVER has no room for a version");

// text into a field of size bytes, cut to fit, always NUL-terminated.
template <size_t Size>
void CopyText(char (&field)[Size], const std::string& text) {
  // A 10-byte text into char[8] copies 7 bytes and puts the NUL at field[7]; an empty text writes
  // only the NUL.
  const size_t length = std::min(text.size(), Size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

void FillServer(ZLX_SERVER& out, const TFoundServer& server) {
  // The caller's declared size survives the memset; every other field, including unused ports,
  // starts zeroed.
  const uint32_t size = out.size;
  std::memset(&out, 0, sizeof out);
  out.size = size;
  CopyText(out.name, server.Instance);
  CopyText(out.host, server.Host);
  char address[sizeof(ZLX_SERVER::address)];
  // The four bytes are printed in memory order, the first byte first.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&server.Address);
  std::snprintf(address, sizeof address, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  CopyText(out.address, address);
  CopyText(out.version, server.Record->Version);
  out.portCount = static_cast<uint32_t>(protocol::ServerPortCount);
  for (size_t index = 0; index < protocol::ServerPortCount; ++index) {
    const protocol::TAnnouncedPort& port = server.Record->Ports[index];
    out.ports[index] = {port.Port.IsInput ? 1 : 0, port.Port.Index, port.Port.TcpPort(), port.Port.DeviceTag(),
                        port.Working ? 1 : 0, port.Status};
  }
}

}  // namespace

extern "C" {

uint32_t ZLX_ServerPortCount(void) noexcept { return protocol::ServerPortCount; }

// Null out-pointers are refused before position is checked; nothing is written unless both checks
// pass.
int32_t ZLX_ServerPort(uint32_t position, int32_t* isInput, uint16_t* index) noexcept {
  if (isInput == nullptr || index == nullptr) return OVX_ERROR_NOACCESS;
  if (position >= protocol::ServerPorts.size()) return OVX_ERROR_INVALID_INDEX;
  *isInput = protocol::ServerPorts[position].IsInput ? 1 : 0;
  *index = protocol::ServerPorts[position].Index;
  return OVX_ERROR_SUCCESS;
}

uint16_t ZLX_MaxPortIndex(void) noexcept { return protocol::PortIndexMask; }

uint16_t ZLX_TcpPort(int32_t isInput, uint16_t index) noexcept {
  return protocol::TPortRef{isInput != 0, index}.TcpPort();
}

// If building the table throws, the empty literal is given, which stays valid too.
const char* ZLX_PortName(int32_t isInput, uint16_t index) noexcept {
  return Guarded<const char*>("", [&] { return PortNameText(isInput != 0, index).c_str(); });
}

// Gives 1 and fills both outputs only when text parses; on 0 they are left untouched.
int32_t ZLX_ParsePort(const char* text, int32_t* isInput, uint16_t* index) noexcept {
  if (text == nullptr || isInput == nullptr || index == nullptr) return 0;
  return Guarded<int32_t>(0, [&] {
    std::optional<protocol::TPortRef> port = protocol::ParseServerPort(text);
    if (!port) return 0;
    *isInput = port->IsInput ? 1 : 0;
    *index = port->Index;
    return 1;
  });
}

const char* ZLX_ServerPortHelp(void) noexcept {
  // If building the help throws, the static is not initialised and the next call tries again.
  return Guarded<const char*>("", [] {
    static const std::string help = protocol::ServerPortHelp();
    return help.c_str();
  });
}

int32_t ZLX_MaxStreamClockHz(void) noexcept { return protocol::MaxStreamClockHz; }

// Gives the whole length of the meaning, not the bytes written: for a 20-character text and size
// 8, snprintf writes 7 characters and a NUL and 20 comes back. A null buffer or size 0 only asks
// for the length.
int32_t ZLX_ResultText(int32_t code, char* buffer, uint32_t size) noexcept {
  return Guarded<int32_t>(0, [&] {
    const std::string text = protocol::ResultMeaning(code);
    if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
    return static_cast<int32_t>(text.size());
  });
}

const char* ZLX_ResultName(int32_t code) noexcept {
  const protocol::TResultCode* row = protocol::FindResultCode(code);
  // nullptr for a code not in the result table.
  return row != nullptr ? CString(row->Name) : nullptr;
}

int32_t ZLX_ResultCode(uint32_t position) noexcept {
  std::span<const protocol::TResultCode> codes = protocol::ResultCodes();
  // Positions past the table give 0.
  return position < codes.size() ? codes[position].Code : 0;
}

const char* ZLX_DeviceStatusText(uint32_t status) noexcept { return CString(protocol::DeviceStatusMeaning(status)); }

uint32_t ZLX_CounterCount(void) noexcept { return protocol::CounterTable.size(); }

const char* ZLX_CounterKey(uint32_t index) noexcept {
  return index < protocol::CounterTable.size() ? CString(protocol::CounterTable[index].JsonKey) : nullptr;
}

const char* ZLX_CounterSumKey(uint32_t index) noexcept {
  // Each counter's sum key comes from the family its row points to, so counters of one family
  // share it.
  return index < protocol::CounterTable.size() ? CString(protocol::CounterTable[index].Family->SumJsonKey) : nullptr;
}

ZLX_ASKER ZLX_Open(const char* host, uint16_t tcpPort, uint32_t timeoutMs, int32_t* result) noexcept {
  // result is optional; without it the code goes to a local that is dropped.
  int32_t ignored = 0;
  int32_t& code = result != nullptr ? *result : ignored;
  if (host == nullptr) {
    code = OVX_ERROR_NOACCESS;
    return nullptr;
  }
  return Guarded<ZLX_ASKER>(nullptr, [&]() -> ZLX_ASKER {
    // Set before anything that can throw, so an exception leaves this code in result while Guarded
    // gives nullptr.
    code = OVX_ERROR_INTERNAL_ERROR;
    auto asker = std::make_unique<ZLXAsker>();
    // A time-out of 0 means NoConnectTimeout.
    code = asker->Asker.Connect(host, tcpPort, timeoutMs == 0 ? NoConnectTimeout : timeoutMs);
    if (code != OVX_ERROR_SUCCESS) return nullptr;
    ZLX_ASKER value = LiveAskers().Add(asker.get());
    if (value == nullptr) {
      code = OVX_ERROR_NO_NETWORK;
      return nullptr;
    }
    // Released only once the table holds the asker; each earlier return destroys it.
    asker.release();
    return value;
  });
}

int32_t ZLX_AskWorking(ZLX_ASKER asker, uint32_t timeoutMs, int32_t* working, uint32_t* status) noexcept {
  // status and working are written only for a Working or NotWorking answer whose Status header
  // reads.
  if (working == nullptr || status == nullptr) return OVX_ERROR_NOACCESS;
  return Guarded<int32_t>(OVX_ERROR_INTERNAL_ERROR, [&] {
    return Ask(asker, protocol::Tags::AskWorking, timeoutMs, [&](const TDIFFChunk& reply) {
      const bool works = reply.Tag() == protocol::Tags::Working;
      if (!works && reply.Tag() != protocol::Tags::NotWorking) return false;
      *status = static_cast<uint32_t>(DecodeInt32(reply.GetHeader(protocol::Headers::Status)));
      *working = works ? 1 : 0;
      return true;
    });
  });
}

int32_t ZLX_ReadCounts(ZLX_ASKER asker, uint32_t timeoutMs, ZLX_COUNTS* counts) noexcept {
  if (counts == nullptr) return OVX_ERROR_NOACCESS;
  // Read before the question: an old caller's structure may end anywhere
  // after the fixed fields, and nothing past its size is written.
  const uint32_t size = counts->size;
  // At exactly offsetof(ZLX_COUNTS, values) room is 0 and only the fixed fields are filled.
  if (size < offsetof(ZLX_COUNTS, values)) return OVX_ERROR_BAD_LENGTH;
  // Whole counters only: a size of offsetof(values) plus 20 bytes gives room 2, since 20 / 8
  // rounds down.
  const size_t room = std::min<size_t>((size - offsetof(ZLX_COUNTS, values)) / sizeof(uint64_t), ZLX_MAX_COUNTERS);
  return Guarded<int32_t>(OVX_ERROR_INTERNAL_ERROR, [&] {
    return Ask(asker, protocol::Tags::AskCounts, timeoutMs, [&](const TDIFFChunk& reply) {
      std::optional<TPortCounts> read = ReadPortCounts(reply);
      if (!read) return false;
      counts->status = read->Status;
      counts->working = read->Working ? 1 : 0;
      counts->queued = read->Queued;
      counts->clockReported = read->ClockHz ? 1 : 0;
      counts->clockHz = read->ClockHz.value_or(0);
      // counterCount tells the caller how many values were filled, the fewer of its room and the
      // table's counters.
      const size_t written = std::min(room, protocol::CounterTable.size());
      counts->counterCount = static_cast<uint32_t>(written);
      for (size_t index = 0; index < written; ++index)
        counts->values[index] = (*read).*protocol::CounterTable[index].Field;
      return true;
    });
  });
}

int32_t ZLX_Discover(uint32_t timeoutMs, ZLX_SERVER* servers, uint32_t capacity, uint32_t* found) noexcept {
  // Every entry's size is checked before browsing, so one too small refuses the whole call with
  // nothing written.
  if (!found || (!servers && capacity > 0)) return OVX_ERROR_NOACCESS;
  for (uint32_t index = 0; index < capacity; ++index)
    if (servers[index].size < offsetof(ZLX_SERVER, ports) + sizeof servers[index].ports) return OVX_ERROR_BAD_LENGTH;
  return Guarded<int32_t>(OVX_ERROR_INTERNAL_ERROR, [&] {
    const std::optional<std::vector<TFoundServer>> browsed =
        BrowseServers(timeoutMs == 0 ? MaxBrowseTimeoutMs : timeoutMs);
    if (!browsed) return OVX_ERROR_NO_NETWORK;
    *found = static_cast<uint32_t>(browsed->size());
    for (size_t index = 0; index < browsed->size() && index < capacity; ++index)
      FillServer(servers[index], (*browsed)[index]);
    return OVX_ERROR_SUCCESS;
  });
}

uint32_t ZLX_Version(void) noexcept { return ZelnorVersionNumber; }

uint32_t ZLX_ClientVersion(void) noexcept { return ZelnorVersionNumber; }

int32_t ZLX_Close(ZLX_ASKER asker) noexcept {
  return Guarded<int32_t>(OVX_ERROR_INTERNAL_ERROR, [&] {
    // Removing first makes the value refused from now on; the unique_ptr then destroys the asker,
    // and a value not live gives OVX_ERROR_BAD_UNIT.
    std::unique_ptr<ZLXAsker> closed(LiveAskers().Remove(asker));
    return closed ? OVX_ERROR_SUCCESS : OVX_ERROR_BAD_UNIT;
  });
}

}  // extern "C"
