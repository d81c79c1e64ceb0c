/*
 * A real TCP fake server. The constructor listens and starts an acceptor thread, which gives each
 * accepted connection a number and its own reader thread. Each reader buffers bytes, cuts out
 * chunks, and records every request under FLock while notifying FChanged. It then calls the
 * responder without the lock. All the Wait methods sleep on FChanged. Teardown runs in a fixed
 * order: close the listener, join the acceptor, close the connections, then join the readers.
 */
#include "support/FakePortServer.h"

#include <chrono>

namespace zelnor {

namespace {

// The next whole request; one that does not load is recorded as tag "?????".
std::unique_ptr<TDIFFChunk> NextRequest(std::string& buffer) {
  try {
    return ExtractChunk(buffer);
  } catch (const EDIFFError&) {
    auto unreadable = TDIFFChunk::Create();
    unreadable->SetTag("?????");
    return unreadable;
  }
}

}  // namespace

std::string ChunkBytes(std::string_view tag, const THeaderEntries& headers, std::string_view payload) {
  TDIFFChunk chunk;
  chunk.SetTag(tag);
  for (const THeaderEntry& header : headers) chunk.AddHeader(header.Name, header.Value);
  chunk.Payload().assign(payload);
  return chunk.SaveToString();
}

bool TFakeConnection::Send(const std::string& bytes) {
  return FSocket.SendAll(bytes.data(), bytes.size()) == bytes.size();
}

void TFakeConnection::Close() {
  FSocket.Close();
}

TFakePortServer::TFakePortServer(uint16_t port, TResponder responder) : FResponder(std::move(responder)) {
  // On failure FPort stays 0 and no acceptor starts; Listening() reports this, and the
  // destructor's joinable check allows for it.
  if (FListener.Listen(port, 16) != ErrorSuccess) return;
  FPort = FListener.LocalPort();
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TFakePortServer::~TFakePortServer() {
  // The listener is closed before the acceptor is joined, because AcceptLoop only returns once
  // Accept fails.
  FListener.Close();
  if (FAcceptor.joinable()) FAcceptor.join();
  CloseConnections();
  // Readers are joined after the list is moved out, outside the lock. Each reader takes FLock to
  // count itself as ended, so joining it while holding the lock would deadlock.
  std::list<std::unique_ptr<TFakeConnection>> connections;
  {
    std::lock_guard guard(FLock);
    connections.swap(FConnections);
  }
  for (auto& connection : connections) connection->FReader.join();
}

std::vector<TFakeRequest> TFakePortServer::Requests() const {
  std::lock_guard guard(FLock);
  return FRequests;
}

std::vector<std::string> TFakePortServer::RequestTags() const {
  std::vector<std::string> tags;
  for (const TFakeRequest& request : Requests()) tags.push_back(request.Tag);
  return tags;
}

bool TFakePortServer::WaitForRequests(size_t count, uint32_t timeoutMs) const {
  std::unique_lock guard(FLock);
  // At the deadline the predicate's own result is returned.
  return FChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return FRequests.size() >= count; });
}

bool TFakePortServer::WaitForConnections(size_t count, size_t ended, uint32_t timeoutMs) const {
  std::unique_lock guard(FLock);
  return FChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return FConnections.size() >= count && FEnded >= ended; });
}

bool TFakePortServer::SendOn(size_t number, const std::string& bytes, uint32_t timeoutMs) {
  TFakeConnection* found = nullptr;
  {
    std::unique_lock guard(FLock);
    // Connections stay listed until the server goes, so the one found can be
    // used outside the lock.
    FChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return FConnections.size() > number; });
    // A connection's number equals its position in the list, which only grows. If the wait timed
    // out, nothing matches and SendOn returns false.
    for (auto& connection : FConnections)
      if (connection->Number() == number) found = connection.get();
  }
  // The send runs outside the lock, so a slow peer does not hold up recording.
  return found != nullptr && found->Send(bytes);
}

void TFakePortServer::CloseConnections() {
  std::lock_guard guard(FLock);
  for (auto& connection : FConnections) connection->Close();
}

void TFakePortServer::AcceptLoop() {
  for (;;) {
    TSocket accepted;
    if (!FListener.Accept(accepted)) return;
    std::lock_guard guard(FLock);
    // Numbers start at 0: the size of the list before this push.
    auto connection = std::unique_ptr<TFakeConnection>(new TFakeConnection(std::move(accepted), FConnections.size()));
    TFakeConnection& started = *connection;
    FConnections.push_back(std::move(connection));
    // The reference stays valid because list entries are never removed before the destructor. The
    // thread starts under the lock, so ReadLoop's first record waits until this entry is listed.
    started.FReader = std::thread([this, &started] { ReadLoop(started); });
    FChanged.notify_all();
  }
}

void TFakePortServer::ReadLoop(TFakeConnection& connection) {
  std::string buffer;
  std::string block(65536, '\0');
  for (;;) {
    int64_t received = connection.FSocket.Recv(block.data(), block.size());
    // 0 (peer closed) or a negative result (error or local close) ends the reader.
    if (received <= 0) break;
    buffer.append(block.data(), static_cast<size_t>(received));
    // Takes out every whole chunk; a partial one waits in buffer for the next Recv.
    while (std::unique_ptr<TDIFFChunk> chunk = NextRequest(buffer)) {
      TFakeRequest request{chunk->Tag(), chunk->Headers(), chunk->Payload(), connection.Number()};
      {
        std::lock_guard guard(FLock);
        FRequests.push_back(request);
        FChanged.notify_all();
      }
      // Called without FLock, so the responder may call SendOn or Requests, which lock it.
      if (FResponder) FResponder(request, connection);
    }
  }
  std::lock_guard guard(FLock);
  // Counted for WaitForConnections' ended argument.
  ++FEnded;
  FChanged.notify_all();
}

}  // namespace zelnor
