// The reading of answers to a browse, against answers a hostile or broken
// responder could send: whatever arrives, what is kept stays within its
// bounds and a server is listed only with a whole record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavZelnor.h"
#include "KavZelnorExt.h"
#include "client/ext/MdnsMessage.h"
#include "client/ext/ServiceBrowse.h"

namespace zelnor {
namespace {

// A response message built record by record, names uncompressed unless a
// pointer is asked for.
class TAnswer {
public:
  // A 12-byte DNS header: id 0, flags byte 0x84 setting the response and authoritative bits, and
  // all four record counts 0 until Record raises the answer count.
  TAnswer() : FBytes{0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0} {}

  // Encodes a dotted name as labels, each preceded by its length, ending in a zero byte;
  // "lab.local" becomes 3 l a b 5 l o c a l 0.
  static std::vector<uint8_t> Name(const std::string& dotted) {
    std::vector<uint8_t> bytes;
    size_t start = 0;
    while (start < dotted.size()) {
      size_t end = dotted.find('.', start);
      if (end == std::string::npos) end = dotted.size();
      bytes.push_back(static_cast<uint8_t>(end - start));
      bytes.insert(bytes.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(end));
      start = end + 1;
    }
    bytes.push_back(0);
    return bytes;
  }

  // Appends one resource record: name, type, class 1, a 32-bit TTL of 120 written as the words 0
  // and 120, the data length, then the data; it then rewrites the answer count in header bytes 6
  // and 7, high byte first, and returns *this so calls can be chained.
  TAnswer& Record(const std::vector<uint8_t>& name, TDnsType type, const std::vector<uint8_t>& data) {
    Append(name);
    Put16(static_cast<uint16_t>(type));
    Put16(1);
    Put16(0);
    Put16(120);
    Put16(static_cast<uint16_t>(data.size()));
    Append(data);
    ++FCount;
    FBytes[6] = static_cast<uint8_t>(FCount >> 8);
    FBytes[7] = static_cast<uint8_t>(FCount);
    return *this;
  }

  TAnswer& Ptr(const std::string& instance) {
    // Points the browsed service name at the instance's full name.
    return Record(Name(BrowsedName()), TDnsType::Ptr, Name(instance + "." + BrowsedName()));
  }
  TAnswer& Srv(const std::string& instance, const std::string& host, uint16_t port) {
    // SRV data: priority 0 and weight 0, then the port with its high byte first, then the target
    // host's name.
    std::vector<uint8_t> data = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    const std::vector<uint8_t> target = Name(host);
    data.insert(data.end(), target.begin(), target.end());
    return Record(Name(instance + "." + BrowsedName()), TDnsType::Srv, data);
  }
  TAnswer& Txt(const std::string& instance, const std::vector<std::string>& entries) {
    // TXT data: each entry preceded by a one-byte length.
    std::vector<uint8_t> data;
    for (const std::string& entry : entries) {
      data.push_back(static_cast<uint8_t>(entry.size()));
      data.insert(data.end(), entry.begin(), entry.end());
    }
    return Record(Name(instance + "." + BrowsedName()), TDnsType::Txt, data);
  }
  TAnswer& A(const std::string& host, std::vector<uint8_t> address) { return Record(Name(host), TDnsType::A, address); }

  // A whole, honest answer for one server.
  TAnswer& Server(const std::string& instance, uint8_t lastByte) {
    const std::string host = instance + ".local";
    // The four records a complete server needs, chained in one message: PTR, SRV on port 60688,
    // TXT with the good port table, and an A record for 10.0.0.lastByte.
    return Ptr(instance).Srv(instance, host, 60688).Txt(instance, GoodTxt()).A(host, {10, 0, 0, lastByte});
  }

  static std::vector<std::string> GoodTxt() {
    // A service record listing every server port from protocol::ServerPorts, encoded by
    // protocol::ServiceTxt so that the browse reads it back as valid.
    protocol::TServiceRecord record;
    record.Version = "1.0.0";
    for (size_t index = 0; index < protocol::ServerPortCount; ++index)
      record.Ports[index] = {protocol::ServerPorts[index], true, 0};
    return protocol::ServiceTxt(record);
  }

  const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
  void Put16(uint16_t value) {
    FBytes.push_back(static_cast<uint8_t>(value >> 8));
    FBytes.push_back(static_cast<uint8_t>(value));
  }
  void Append(const std::vector<uint8_t>& bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }

  std::vector<uint8_t> FBytes;
  uint16_t FCount = 0;
};

// Parses each message, skipping those ParseMdnsResponse rejects, and feeds them all into one
// TBrowseResults, so records from several messages can combine; only servers whose records are all
// present come back.
std::vector<TFoundServer> Browse(const std::vector<std::vector<uint8_t>>& messages) {
  TBrowseResults results;
  for (const std::vector<uint8_t>& message : messages)
    if (auto records = ParseMdnsResponse(message)) results.Take(*records);
  return results.Complete();
}

// Refused before anything is asked of the network.
TEST(ServiceBrowse, DiscoverRefusesWhatItCannotFill) {
  ZLX_SERVER server{};
  // found starts at 7 so the test can see that a refused call leaves it unwritten.
  uint32_t found = 7;
  EXPECT_EQ(ZLX_Discover(1, &server, 1, nullptr), OVX_ERROR_NOACCESS);
  EXPECT_EQ(ZLX_Discover(1, nullptr, 1, &found), OVX_ERROR_NOACCESS);
  // A struct that claims to be one byte smaller than the library's is refused rather than partly
  // filled.
  server.size = sizeof server - 1;
  EXPECT_EQ(ZLX_Discover(1, &server, 1, &found), OVX_ERROR_BAD_LENGTH);
  EXPECT_EQ(found, 7u);
}

TEST(ServiceBrowse, HonestAnswerGivesTheServerWithItsPorts) {
  const std::vector<TFoundServer> found = Browse({TAnswer().Server("lab", 5).Bytes()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Instance, "lab");
  EXPECT_EQ(found[0].Host, "lab.local");
  const uint8_t expected[] = {10, 0, 0, 5};
  EXPECT_EQ(std::memcmp(&found[0].Address, expected, 4), 0);
  ASSERT_TRUE(found[0].Record);
  // The port table reached the result through the TXT record.
  EXPECT_EQ(found[0].Record->Ports[3].Port, protocol::ServerPorts[3]);
}

TEST(ServiceBrowse, PiecesOverSeveralMessagesAndFollowUpsComplete) {
  TBrowseResults results;
  // The follow-up queries shrink as each missing record arrives, and end empty once the server is
  // complete.
  results.Take(*ParseMdnsResponse(TAnswer().Ptr("lab").Bytes()));
  EXPECT_EQ(results.FollowUpQueries().size(), 2u);  // its service and text records
  results.Take(*ParseMdnsResponse(TAnswer().Srv("lab", "lab.local", 60688).Txt("lab", TAnswer::GoodTxt()).Bytes()));
  EXPECT_EQ(results.FollowUpQueries().size(), 1u);  // its host's address
  results.Take(*ParseMdnsResponse(TAnswer().A("lab.local", {10, 0, 0, 1}).Bytes()));
  EXPECT_TRUE(results.FollowUpQueries().empty());
  EXPECT_EQ(results.Complete().size(), 1u);
}

// Each hostile answer leaves no server listed, and its good neighbour in
// the next message listed as it is.
struct THostileCase {
  const char* Name;
  std::vector<uint8_t> Message;
};

std::vector<THostileCase> HostileCases() {
  std::vector<THostileCase> cases;
  // 255 entries of 1 + 255 bytes make 65280 bytes of TXT data, which still fits the 16-bit data
  // length.
  cases.push_back({"a TXT record of 64 KiB", TAnswer().Ptr("big").Srv("big", "big.local", 60688)
                                                .Txt("big", std::vector<std::string>(255, std::string(255, 'x')))
                                                .A("big.local", {10, 0, 0, 9})
                                                .Bytes()});
  // An instance name that holds a control byte and a newline.
  cases.push_back({"a name with control bytes", TAnswer().Server(std::string("ev\x01il\n"), 9).Bytes()});
  // Port entries whose values do not parse, with a version string in the wrong form.
  cases.push_back({"a TXT record of wrong ports", TAnswer().Ptr("bad").Srv("bad", "bad.local", 60688)
                                                   .Txt("bad", {"version=1", "in0=1,2,working,0", "in1=x"})
                                                   .A("bad.local", {10, 0, 0, 9})
                                                   .Bytes()});
  std::vector<uint8_t> loop = TAnswer().Bytes();
  // A name that points at itself.
  const std::vector<uint8_t> looping = {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 120, 0, 0};
  loop.insert(loop.end(), looping.begin(), looping.end());
  // Sets the answer count to 1 so that the looping record gets parsed.
  loop[7] = 1;
  cases.push_back({"a compression loop", loop});
  std::vector<uint8_t> lying = TAnswer().Server("liar", 9).Bytes();
  // The four honest records become 0xFF04 claimed records, and cutting the last 3 bytes also
  // truncates the final record.
  lying[6] = 0xFF;  // 65280 more records than there are
  lying.resize(lying.size() - 3);
  cases.push_back({"a count past the message", lying});
  return cases;
}

TEST(ServiceBrowse, HostileAnswersLeaveACleanBoundedResult) {
  for (const THostileCase& hostile : HostileCases()) {
    SCOPED_TRACE(hostile.Name);
    // The hostile message comes first, so the good server in the following message shows that the
    // parse of the hostile one left nothing behind.
    const std::vector<TFoundServer> found = Browse({hostile.Message, TAnswer().Server("good", 1).Bytes()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Instance, "good");
  }
}

TEST(ServiceBrowse, ATruncatedAnswerNeverListsAServer) {
  const std::vector<uint8_t> whole = TAnswer().Server("lab", 5).Bytes();
  // Every prefix of the honest answer, from empty to one byte short.
  for (size_t length = 0; length < whole.size(); ++length) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    // The address comes last: a cut anywhere loses it or more.
    EXPECT_TRUE(Browse({cut}).empty()) << length;
  }
}

TEST(ServiceBrowse, AThousandAnswersKeepAtMostTheBound) {
  std::vector<std::vector<uint8_t>> messages;
  // 100 messages of 10 servers each: 1000 servers with PTR and SRV records, but none with TXT or
  // address records, so none can complete.
  for (int message = 0; message < 100; ++message) {
    TAnswer answer;
    for (int server = 0; server < 10; ++server)
      answer.Ptr("s" + std::to_string(message * 10 + server)).Srv("s" + std::to_string(message * 10 + server), "h.local", 1);
    messages.push_back(answer.Bytes());
  }
  TBrowseResults results;
  for (const auto& message : messages) results.Take(*ParseMdnsResponse(message));
  // Each kept server needs at most three follow-ups, so their count is bounded by the number of
  // servers kept.
  EXPECT_LE(results.FollowUpQueries().size(), 3 * MaxServersKept);
  messages.push_back(TAnswer().Server("late", 2).Bytes());
  EXPECT_TRUE(Browse(messages).empty());  // kept full before the complete one came
}

}  // namespace
}  // namespace zelnor
