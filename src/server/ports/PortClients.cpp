#include "server/ports/PortServer.h"

#include <algorithm>

#include "server/ports/PortLimits.h"

namespace zelnor {

void TPortServer::ClientConnected(TDServerSock&, TDSSServerClient& client) {
  FCounters.CountConnectionAccepted();
  std::lock_guard guard(FClientLock);
  if (FindClientLocked(client) != nullptr) return;
  auto record = std::make_unique<TClientData>();
  record->Client = &client;
  FClients.push_back(std::move(record));
}

void TPortServer::ClientDataArrived(TDServerSock&, TDSSServerClient& client) {
  std::string bytes = client.TakeReceived();
  bool overflowed = false;
  try {
    std::lock_guard guard(FClientLock);
    TClientData* record = FindClientLocked(client);
    if (record == nullptr) {
      FClients.push_back(std::make_unique<TClientData>());
      record = FClients.back().get();
      record->Client = &client;
    }
    if (!record->Overflowed) {
      record->Buffer.Append(bytes);
      overflowed = CheckOverflowLocked(*record);
    }
    FPending = true;
  } catch (...) {
    // Out of memory for this client's bytes: they are lost, the loop still
    // has to look at what the others sent.
  }
  if (overflowed) client.CutOff();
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
      if (found != FClients.end() - 1) *found = std::move(FClients.back());
      FClients.pop_back();
    }
  }
  CallWakeUp();
}

void TPortServer::ProcessRequests() {
  if (!FPending) return;
  std::vector<TDSSServerClient*> overflowed;
  {
    std::lock_guard guard(FClientLock);
    FPending = false;
    for (auto& record : FClients) {
      std::string request;
      try {
        request = record->Buffer.CutRequest();
        if (CheckOverflowLocked(*record)) overflowed.push_back(record->Client);
      } catch (...) {
        request.clear();
      }
      FSnapshot.emplace_back(record->Client, std::move(request));
    }
  }
  for (TDSSServerClient* client : overflowed) client->CutOff();
  for (auto& [client, request] : FSnapshot) {
    if (request.empty()) continue;
    FPending = true;
    HandleRequest(*client, request);
  }
  // The requests go now, a large one too; the list keeps its storage.
  FSnapshot.clear();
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
  if (record.Buffer.Size() <= MaxClientBufferBytes && !record.Buffer.DeclaresOversizedRequest()) return false;
  record.Overflowed = true;
  record.Buffer.Clear();
  return true;
}

}  // namespace zelnor
