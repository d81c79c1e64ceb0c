/*
 * Keeps one record per connected client under FClientLock, holding its received bytes, overflow
 * flag, unreported byte count and last reply. Callbacks from the server socket add and remove
 * records, append bytes and set FPending. ProcessRequests then cuts at most one request per client
 * per turn and hands it to HandleRequest outside the lock. Handled reports to the connection tell
 * it how far to read on. Replies kept for clients share one byte budget, and the largest reply of
 * another client gives way first.
 */
#include "server/ports/PortServer.h"

#include <algorithm>
#include <utility>

#include "server/ports/PortLimits.h"

namespace zelnor {

void TPortServer::ClientConnected(TDServerSock&, TDSSServerClient& client) {
  FCounters.CountConnectionAccepted();
  std::lock_guard guard(FClientLock);
  // A second connect for the same client leaves its record as it is.
  if (FindClientLocked(client) != nullptr) return;
  auto record = std::make_unique<TClientData>();
  record->Client = &client;
  FClients.push_back(std::move(record));
}

void TPortServer::ClientDataArrived(TDServerSock&, TDSSServerClient& client) {
  std::string bytes = client.TakeReceived();
  bool overflowed = false;
  size_t frontRequest = 0;
  try {
    std::lock_guard guard(FClientLock);
    TClientData* record = FindClientLocked(client);
    // Bytes from a client that has no record yet get one created, as a connect would.
    if (record == nullptr) {
      FClients.push_back(std::make_unique<TClientData>());
      record = FClients.back().get();
      record->Client = &client;
    }
    // Once a client has overflowed, its later bytes are thrown away unbuffered.
    if (!record->Overflowed) {
      record->Buffer.Append(std::move(bytes));
      overflowed = CheckOverflowLocked(*record);
    }
    frontRequest = record->Buffer.FrontRequestBytes();
    // Tells the next ProcessRequests that there is work to do.
    FPending = true;
  } catch (...) {
    // Out of memory for this client's bytes: they are lost, the loop still
    // has to look at what the others sent.
  }
  if (overflowed) {
    client.CutOff();
  } else {
    // The connection reads on as far as the request at the front needs.
    client.Handled(0, frontRequest);
  }
  CallWakeUp();
}

void TPortServer::ClientDisconnected(TDServerSock&, TDSSServerClient& client) {
  DisconnectPending = true;
  {
    std::lock_guard guard(FClientLock);
    auto found = std::find_if(FClients.begin(), FClients.end(),
                              [&client](const auto& record) { return record->Client == &client; });
    if (found != FClients.end()) {
      ReleaseKeptReplyLocked(**found);
      // Swaps the last record into the gap, so FClients keeps no order. The kept reply is released
      // first, so FKeptReplyBytes stays equal to the sum over the records.
      if (found != FClients.end() - 1) *found = std::move(FClients.back());
      FClients.pop_back();
    }
  }
  CallWakeUp();
}

void TPortServer::ProcessRequests() {
  if (!FPending) return;
  FPending = false;
  {
    std::lock_guard guard(FClientLock);
    // A snapshot of the records, so that requests are served without holding FClientLock.
    FTurns.clear();
    for (auto& record : FClients) FTurns.push_back(record.get());
  }
  // Records go only in ClientDisconnected, which never runs during a turn.
  for (TClientData* record : FTurns) ServeOneRequest(*record);
}

void TPortServer::ServeOneRequest(TClientData& record) {
  TDSSServerClient& client = *record.Client;
  std::string request;
  bool overflowed = false;
  size_t frontRequest = 0;
  bool nextWhole = false;
  {
    std::lock_guard guard(FClientLock);
    try {
      request = record.Buffer.CutRequest();
      overflowed = CheckOverflowLocked(record);
    } catch (...) {
      // A failed cut serves nothing this turn, but the flow-control values below are still read.
      request.clear();
    }
    frontRequest = record.Buffer.FrontRequestBytes();
    // True when the buffer already holds the whole of the next request.
    nextWhole = record.Buffer.Size() >= frontRequest;
  }
  if (overflowed) client.CutOff();
  if (request.empty()) return;
  // Set again because this client may have more requests buffered, so another turn is needed.
  FPending = true;
  record.UnreportedBytes += request.size();
  // The request's bytes go before its room comes back, so that what is
  // held stays within what the receive bounds allow.
  HandleRequest(client, std::move(request));
  // Reports are batched: they are skipped while the next request is already whole and fewer than
  // HandledReportBytes bytes are unreported. The report resets the count to 0.
  if (nextWhole && record.UnreportedBytes < HandledReportBytes) return;
  client.Handled(std::exchange(record.UnreportedBytes, 0), frontRequest);
}

size_t TPortServer::ClientCount() const {
  std::lock_guard guard(FClientLock);
  return FClients.size();
}

size_t TPortServer::UnhandledBytes() const {
  std::lock_guard guard(FClientLock);
  size_t bytes = 0;
  for (const auto& record : FClients) bytes += record->Buffer.Size();
  return bytes;
}

void TPortServer::RememberReply(const TDSSServerClient& client, const TSharedMessage& reply) {
  std::lock_guard guard(FClientLock);
  TClientData* record = FindClientLocked(client);
  if (record == nullptr) return;
  ReleaseKeptReplyLocked(*record);
  FKeptReplyBytes += reply->size();
  record->LastReply = reply;
  // Evicts the largest reply kept for any other client. The new reply counts as 0 and is never
  // chosen, so the loop stops when only it remains, even if it alone is over the budget.
  while (FKeptReplyBytes > MaxKeptReplyBytes) {
    auto largest = std::max_element(FClients.begin(), FClients.end(), [record](const auto& a, const auto& b) {
      return KeptBytes(*a, record) < KeptBytes(*b, record);
    });
    if (KeptBytes(**largest, record) == 0) break;
    ReleaseKeptReplyLocked(**largest);
  }
}

size_t TPortServer::KeptBytes(const TClientData& record, const TClientData* keeping) {
  return &record == keeping || !record.LastReply ? 0 : record.LastReply->size();
}

void TPortServer::ReleaseKeptReplyLocked(TClientData& record) {
  if (record.LastReply) FKeptReplyBytes -= record.LastReply->size();
  record.LastReply.reset();
}

TSharedMessage TPortServer::LastReplyTo(const TDSSServerClient& client) {
  std::lock_guard guard(FClientLock);
  TClientData* record = FindClientLocked(client);
  return record != nullptr ? record->LastReply : nullptr;
}

void TPortServer::CallWakeUp() {
  if (FWakeUp) FWakeUp();
}

TClientData* TPortServer::FindClientLocked(const TDSSServerClient& client) {
  for (auto& record : FClients)
    if (record->Client == &client) return record.get();
  return nullptr;
}

bool TPortServer::CheckOverflowLocked(TClientData& record) {
  if (record.Overflowed) return false;
  // Overflow is a buffer over MaxClientBufferBytes or a request declared oversized. The buffer is
  // cleared and true is returned only the first time.
  if (record.Buffer.Size() <= MaxClientBufferBytes && !record.Buffer.DeclaresOversizedRequest()) return false;
  record.Overflowed = true;
  record.Buffer.Clear();
  return true;
}

}  // namespace zelnor
