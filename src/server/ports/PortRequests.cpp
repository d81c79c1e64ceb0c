/*
 * Handles one client's request on the main thread. The request bytes are parsed into a chunk, and
 * its tag is looked up in RequestKinds to pick a handler. Read and write handlers check that the
 * port works and faces the right direction, take packets from or give packets to FFIFO, and answer
 * with a chunk through SendChunk, which keeps it for "RETRY". Setting handlers change the port's
 * fields or the device and send no reply.
 */
#include "server/ports/PortServer.h"

#include <algorithm>

#include "chunks/PortCountsChunk.h"
#include "protocol/Tags.h"
#include "server/ports/PortLimits.h"
#include "server/ports/RequestValues.h"

namespace zelnor {

namespace {

namespace Tags = protocol::Tags;
namespace Headers = protocol::Headers;

void AddHeader(TDIFFChunk& chunk, std::string_view name, std::string value) {
  chunk.AddHeader(std::string(name), std::move(value));
}

}  // namespace

// Tried in this order; the first tag that matches decides.
const TPortServer::TRequestKind TPortServer::RequestKinds[] = {
    {Tags::ReadLatest, &TPortServer::ReadLatest},   {Tags::ReadAll, &TPortServer::ReadAll},
    {Tags::ReadOldest, &TPortServer::ReadOldest},   {Tags::Resend, &TPortServer::Retry},
    {Tags::Write, &TPortServer::WriteData},         {Tags::Clear, &TPortServer::Clear},
    {Tags::GoClear, &TPortServer::GoClear},         {Tags::Go, &TPortServer::Go},
    {Tags::SetFreq, &TPortServer::WriteFrequency},  {Tags::SetBits, &TPortServer::WriteBits},
    {Tags::SetBlockSize, &TPortServer::WriteBlockSize}, {Tags::SetLines, &TPortServer::WriteLines},
    {Tags::AskWorking, &TPortServer::AskWorking},   {Tags::AskCounts, &TPortServer::ReportCounts},
};

void TPortServer::HandleRequest(TDSSServerClient& client, std::string request) {
  try {
    std::unique_ptr<TDIFFChunk> chunk = TDIFFChunk::CreateFromString(request);
    // A large write's bytes go before the handler copies its payload.
    std::string().swap(request);
    for (const TRequestKind& kind : RequestKinds) {
      if (chunk->Tag() != kind.Tag) continue;
      // Only a recognised tag is counted; a request with an unknown tag is neither counted nor
      // answered.
      FCounters.CountRequest();
      (this->*kind.Handler)(client, *chunk);
      return;
    }
  } catch (...) {
    // A request that does not parse or fails gets no reply; the next one
    // is found by its length prefix as usual.
  }
}

void TPortServer::SendChunk(TDSSServerClient& client, const TDIFFChunk& reply) {
  TSharedMessage message = std::make_shared<const std::string>(reply.SaveToString());
  // Remembered before sending, because Send takes the message by move and leaves this handle
  // empty.
  RememberReply(client, message);
  client.Send(std::move(message));
}

void TPortServer::SendStatusReply(TDSSServerClient& client, std::string_view tag) {
  TDIFFChunk reply;
  reply.SetTag(tag);
  // The header carries the port's status code, for example StatusNoDevice (2) when no device held
  // the tag.
  AddHeader(reply, Headers::Status, EncodeInt32(static_cast<int32_t>(Status())));
  SendChunk(client, reply);
}

void TPortServer::SendNotWorking(TDSSServerClient& client) {
  SendStatusReply(client, Tags::NotWorking);
}

void TPortServer::SendOkay(TDSSServerClient& client) {
  SendStatusReply(client, Tags::Working);
}

void TPortServer::SendWrongDirection(TDSSServerClient& client, std::string_view type) {
  TDIFFChunk reply;
  reply.SetTag(Tags::WrongDirection);
  AddHeader(reply, Headers::Type, std::string(type));
  SendChunk(client, reply);
}

bool TPortServer::ReadAllowed(TDSSServerClient& client) {
  // Working is checked before direction, so an output port that is out of service answers
  // NotWorking rather than WrongDirection.
  if (!Working()) {
    SendNotWorking(client);
    return false;
  }
  if (!FIsInput) {
    SendWrongDirection(client, Headers::NoRead);
    return false;
  }
  return true;
}

void TPortServer::ReadLatest(TDSSServerClient& client, const TDIFFChunk&) {
  if (!ReadAllowed(client)) return;
  // Every queued packet is taken but only the newest is sent; the older ones are gone after this
  // request.
  TPacketPtr newest = FFIFO.TakeAll().TakeNewest();
  TDIFFChunk reply;
  reply.SetTag(Tags::Data);
  if (newest) {
    AddHeader(reply, Headers::Time, EncodeTime(newest->Time));
    reply.Payload().assign(newest->Data.begin(), newest->Data.begin() + newest->Len);
  }
  SendChunk(client, reply);
}

void TPortServer::ReadAll(TDSSServerClient& client, const TDIFFChunk&) {
  if (!ReadAllowed(client)) return;
  const int32_t size = PacketBytes(PacketBits());
  // The newest that fit in one reply; older ones wait for the next request.
  TPacketChain packets = FFIFO.TakeNewest(ReadAllPacketsThatFit(static_cast<size_t>(size)));
  TDIFFChunk reply;
  reply.SetTag(Tags::Data);
  if (!packets.Empty()) {
    std::string times;
    std::string& payload = reply.Payload();
    for (const TPacketData& packet : packets) {
      AppendTime(times, packet.Time);
      // Each packet takes exactly size bytes, so the payload is packets times size and the Size
      // header lets the reader split it. With size 22, a Len of 30 keeps 22 bytes, a Len of 10
      // keeps 10 bytes and adds 12 zero bytes, and a negative Len becomes 0 and gives 22 zero
      // bytes.
      int32_t kept = std::clamp(packet.Len, 0, size);
      payload.append(packet.Data.begin(), packet.Data.begin() + kept);
      payload.append(static_cast<size_t>(size - kept), '\0');
    }
    AddHeader(reply, Headers::Time, std::move(times));
    AddHeader(reply, Headers::Size, EncodeInt32(size));
  }
  SendChunk(client, reply);
}

void TPortServer::ReadOldest(TDSSServerClient& client, const TDIFFChunk&) {
  if (!ReadAllowed(client)) return;
  // Removes only the oldest packet. An empty queue gives a Data reply with an empty payload and,
  // unlike ReadLatest, never a Time header.
  TPacketPtr oldest = FFIFO.Pop(0);
  TDIFFChunk reply;
  reply.SetTag(Tags::Data);
  if (oldest) reply.Payload().assign(oldest->Data.begin(), oldest->Data.begin() + oldest->Len);
  SendChunk(client, reply);
}

// Before any reply there is nothing to send again, and nothing is sent.
void TPortServer::Retry(TDSSServerClient& client, const TDIFFChunk&) {
  if (TSharedMessage last = LastReplyTo(client)) client.Send(std::move(last));
}

void TPortServer::WriteData(TDSSServerClient& client, const TDIFFChunk& request) {
  if (!Working()) {
    SendNotWorking(client);
    return;
  }
  if (FIsInput) {
    SendWrongDirection(client, Headers::NoWrite);
    return;
  }
  const std::string& bytes = request.Payload();
  // An empty write queues nothing but is still answered Written, with Bytes 0.
  if (!bytes.empty()) {
    auto packet = std::make_unique<TPacketData>();
    packet->Len = static_cast<int32_t>(bytes.size());
    packet->Data.assign(bytes.begin(), bytes.end());
    QueueForOutput(std::move(packet));
  }
  TDIFFChunk reply;
  reply.SetTag(Tags::Written);
  AddHeader(reply, Headers::Bytes, EncodeInt32(static_cast<int32_t>(bytes.size())));
  SendChunk(client, reply);
}

// Neither clear sends a reply; on a port out of service they do nothing.
void TPortServer::Clear(TDSSServerClient&, const TDIFFChunk&) {
  if (Working()) ClearStream();
}

void TPortServer::GoClear(TDSSServerClient&, const TDIFFChunk&) {
  if (!Working()) return;
  ClearStream();
  StartStreaming();
}

void TPortServer::Go(TDSSServerClient&, const TDIFFChunk&) {
  // There is no check here: StartStreaming itself returns unless the device works and no stream
  // thread has started.
  StartStreaming();
}

void TPortServer::WriteFrequency(TDSSServerClient&, const TDIFFChunk& request) {
  // SetClock ignores a negative rate; a rate the device refuses takes the port out of service.
  if (Working()) SetClock(DecodeInt32(request.GetHeader(Headers::Hz)));
}

void TPortServer::WriteBits(TDSSServerClient&, const TDIFFChunk& request) {
  if (Working()) FPacketBits = BoundPacketBits(DecodeInt32(request.GetHeader(Headers::Bits)));
}

void TPortServer::WriteBlockSize(TDSSServerClient&, const TDIFFChunk& request) {
  // Unlike the other settings, the block size is stored even while the port is out of service, so
  // it applies once streaming starts.
  FBlockSize = RoundBlockSize(DecodeInt32(request.GetHeader(Headers::Bytes)));
}

void TPortServer::WriteLines(TDSSServerClient&, const TDIFFChunk& request) {
  for (const THeaderEntry& header : request.Headers()) {
    // Each header names one line by its single name byte, and its single value byte sets the
    // level: any nonzero value means high. Headers of any other length, or lines past the device's
    // count, are skipped.
    if (header.Name.size() != 1 || header.Value.size() != 1) continue;
    uint8_t line = static_cast<uint8_t>(header.Name[0]);
    if (line >= TDioDevice::DigitalLineCount) continue;
    const bool high = header.Value[0] != 0;
    // Out of service, the device index may be stale: after a re-plug the
    // device library may have given it to another device. The line is then
    // written when the device is found again, as is every line set before.
    if (Working()) FDevice.Write1(FDeviceIndex, line, high);
    // The line and its level are recorded even when the device was not written, so a reconnected
    // device gets them back.
    FLinesSet |= 1u << line;
    FLineLevels = high ? FLineLevels | (1u << line) : FLineLevels & ~(1u << line);
  }
}

void TPortServer::AskWorking(TDSSServerClient& client, const TDIFFChunk&) {
  if (Working())
    SendOkay(client);
  else
    SendNotWorking(client);
}

void TPortServer::ReportCounts(TDSSServerClient& client, const TDIFFChunk&) {
  // Counts are answered whatever the port's state, so a client can see why it is out of service.
  TDIFFChunk reply;
  WritePortCounts(reply, ReadCounts());
  SendChunk(client, reply);
}

void TPortServer::QueueForOutput(TPacketPtr packet) {
  // Push gives the number of packets a full queue pushed out. That number is counted as queue-full
  // drops.
  FCounters.CountQueueFullDrops(FFIFO.Push(std::move(packet)));
}

}  // namespace zelnor
