// Any datagram as an answer to a browse, several times over as a chatty
// network sends them: what is read keeps within its bounds, and a server
// called complete carries a whole record of the port table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/ext/MdnsMessage.h"
#include "client/ext/ServiceBrowse.h"

using namespace zelnor;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr int Repeats = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> message(data, size);
  TBrowseResults results;
  for (int round = 0; round < Repeats; ++round) {
    auto records = ParseMdnsResponse(message);
    if (!records) return 0;
    Require(records->size() <= MaxRecordsPerMessage);
    for (const TMdnsRecord& record : *records) {
      Require(record.Name.size() <= MaxDnsNameLength && record.Target.size() <= MaxDnsNameLength);
      Require(record.Txt.size() <= MaxTxtEntries);
    }
    results.Take(*records);
    Require(results.FollowUpQueries().size() <= 3 * MaxServersKept);
  }
  const std::vector<TFoundServer> complete = results.Complete();
  Require(complete.size() <= MaxServersKept);
  for (const TFoundServer& server : complete) {
    Require(server.Record && server.Record->Version.size() <= protocol::MaxVersionLength);
    for (size_t index = 0; index < protocol::ServerPortCount; ++index)
      Require(server.Record->Ports[index].Port == protocol::ServerPorts[index]);
  }
  return 0;
}
