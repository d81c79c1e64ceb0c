/*
 * Builds multicast DNS questions and reads response messages into TMdnsRecord values.
 * ParseMdnsResponse checks the header, skips the questions, and reads each answer, authority and
 * additional record through one TReader. Every TReader read returns none instead of running past
 * the message end. ReadData fills the fields for each record type, and TxtEntries splits TXT data.
 */
#include "client/ext/MdnsMessage.h"

#include <cstring>

namespace zelnor {

namespace {

constexpr size_t HeaderSize = 12;
constexpr uint16_t ResponseFlag = 0x8000;
constexpr uint16_t ClassIn = 1;
// The top bit of a question's class asks for a unicast answer.
constexpr uint16_t UnicastResponseBit = 0x8000;
constexpr uint8_t PointerBits = 0xC0;
constexpr size_t MaxLabelLength = 63;
constexpr size_t SrvFixedSize = 6;
constexpr size_t ARecordSize = 4;

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Reads a message from its start, every read checked against its end.
class TReader {
public:
  explicit TReader(std::span<const uint8_t> message) : FMessage(message) {}

  // Written as a subtraction so that a large count cannot overflow.
  bool Has(size_t count) const { return FAt <= FMessage.size() && FMessage.size() - FAt >= count; }
  size_t At() const { return FAt; }
  void Seek(size_t at) { FAt = at; }

  std::optional<uint16_t> U16() {
    if (!Has(2)) return std::nullopt;
    uint16_t value = static_cast<uint16_t>(FMessage[FAt] << 8 | FMessage[FAt + 1]);
    FAt += 2;
    return value;
  }

  std::optional<uint32_t> U32() {
    auto high = U16();
    auto low = U16();
    if (!high || !low) return std::nullopt;
    return uint32_t{*high} << 16 | *low;
  }

  // A name, following compression pointers backwards only and at most
  // MaxNameJumps times; the reader ends after the name's first part.
  std::optional<std::string> Name() {
    std::string name;
    size_t at = FAt;
    std::optional<size_t> resume;
    size_t jumps = 0;
    while (true) {
      if (at >= FMessage.size()) return std::nullopt;
      const uint8_t length = FMessage[at];
      if ((length & PointerBits) == PointerBits) {
        if (at + 1 >= FMessage.size() || ++jumps > MaxNameJumps) return std::nullopt;
        // A pointer's low 14 bits give an offset from the message start. Requiring that offset to
        // lie before the pointer rules out loops.
        const size_t target = (length & ~PointerBits) << 8 | FMessage[at + 1];
        if (!resume) resume = at + 2;
        if (target >= at) return std::nullopt;
        at = target;
        continue;
      }
      // Lengths 64 to 191 have the other two top-bit patterns, which are refused.
      if (length > MaxLabelLength) return std::nullopt;
      if (length == 0) break;
      if (at + 1 + length > FMessage.size()) return std::nullopt;
      if (!AppendLabel(name, FMessage.subspan(at + 1, length))) return std::nullopt;
      at += 1 + length;
    }
    FAt = resume.value_or(at + 1);
    return name;
  }

  // Callers check Has(count) first.
  std::span<const uint8_t> Bytes(size_t count) {
    std::span<const uint8_t> bytes = FMessage.subspan(FAt, count);
    FAt += count;
    return bytes;
  }

private:
  static bool AppendLabel(std::string& name, std::span<const uint8_t> label) {
    // The +1 allows for a joining dot.
    if (name.size() + label.size() + 1 > MaxDnsNameLength) return false;
    if (!name.empty()) name += '.';
    for (uint8_t byte : label) {
      // Only ASCII capitals are lowered. Bytes from 0x80 up pass unchanged.
      if (byte < ' ' || byte == '.' || byte == 0x7F) return false;
      name += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    }
    return true;
  }

  std::span<const uint8_t> FMessage;
  size_t FAt = 0;
};

// Splits TXT data into its length-prefixed strings, keeping at most MaxTxtEntries. An entry whose
// length runs past the data ends the list. Example: 3 'a' '=' '1' 0 gives "a=1" and "", while 3
// 'a' '=' alone gives nothing.
std::vector<std::string> TxtEntries(std::span<const uint8_t> data) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at < data.size() && entries.size() < MaxTxtEntries) {
    const size_t length = data[at];
    if (length > data.size() - at - 1) break;
    entries.emplace_back(reinterpret_cast<const char*>(data.data() + at + 1), length);
    at += 1 + length;
  }
  return entries;
}

// The record's data, read by reader over the whole message so that names
// in it may point back; false where it does not hold what its type needs.
bool ReadData(TReader& reader, size_t dataLength, TMdnsRecord& record) {
  // The Seek below moves here whatever was read, so a name that ended early through a pointer
  // still leaves the reader at the next record.
  const size_t end = reader.At() + dataLength;
  switch (record.Type) {
    case TDnsType::A: {
      // ParseMdnsResponse has checked Has(dataLength), so the four bytes are there. They are
      // copied in network order, and Bytes has already moved the reader to the end.
      if (dataLength != ARecordSize) return false;
      std::memcpy(&record.Address, reader.Bytes(ARecordSize).data(), ARecordSize);
      return true;
    }
    case TDnsType::Ptr: {
      auto target = reader.Name();
      if (!target || reader.At() > end) return false;
      record.Target = *target;
      break;
    }
    case TDnsType::Srv: {
      if (dataLength < SrvFixedSize) return false;
      reader.U32();  // priority and weight: one server per instance
      record.Port = *reader.U16();
      auto target = reader.Name();
      if (!target || reader.At() > end) return false;
      record.Target = *target;
      break;
    }
    case TDnsType::Txt:
      record.Txt = TxtEntries(reader.Bytes(dataLength));
      break;
  }
  reader.Seek(end);
  return true;
}

bool KnownType(uint16_t type) {
  return type == uint16_t(TDnsType::A) || type == uint16_t(TDnsType::Ptr) || type == uint16_t(TDnsType::Txt) ||
         type == uint16_t(TDnsType::Srv);
}

}  // namespace

// Splits the name at each dot and cuts each label to 63 bytes, dropping the rest of an overlong
// label. Example: "a.bc" becomes 1 'a' 2 'b' 'c' 0 after the header, then the type, then class
// 0x8001.
std::vector<uint8_t> MdnsQuery(const std::string& name, TDnsType type) {
  std::vector<uint8_t> query(HeaderSize, 0);
  query[5] = 1;  // one question
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const size_t length = std::min(end - start, MaxLabelLength);
    query.push_back(static_cast<uint8_t>(length));
    query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(start + length));
    start = end + 1;
  }
  query.push_back(0);
  PutU16(query, static_cast<uint16_t>(type));
  PutU16(query, ClassIn | UnicastResponseBit);
  return query;
}

std::optional<std::vector<TMdnsRecord>> ParseMdnsResponse(std::span<const uint8_t> message) {
  // A longer message is cut rather than refused, so records past the cut fail to read and end the
  // parse.
  if (message.size() > MaxMdnsMessageSize) message = message.first(MaxMdnsMessageSize);
  TReader reader(message);
  reader.U16();  // the id, 0 or the query's own
  auto flags = reader.U16();
  auto questions = reader.U16();
  auto answers = reader.U16();
  auto authorities = reader.U16();
  auto additionals = reader.U16();
  // A failed read leaves the reader in place, so once one header field fails every later one fails
  // too. Checking the last field therefore covers all six.
  if (!additionals || !(*flags & ResponseFlag)) return std::nullopt;
  for (uint16_t question = 0; question < *questions; ++question)
    if (!reader.Name() || !reader.U32()) return std::nullopt;
  std::vector<TMdnsRecord> records;
  // Summed in size_t so that three counts near 65535 cannot wrap.
  const size_t total = size_t{*answers} + *authorities + *additionals;
  for (size_t index = 0; index < total && index < MaxRecordsPerMessage; ++index) {
    auto name = reader.Name();
    auto type = reader.U16();
    auto dnsClass = reader.U16();
    auto ttl = reader.U32();
    auto dataLength = reader.U16();
    // A header or data running past the end stops the parse and keeps the records already read.
    // The class is read but not checked.
    if (!name || !type || !dnsClass || !ttl || !dataLength || !reader.Has(*dataLength)) break;
    if (!KnownType(*type)) {
      reader.Bytes(*dataLength);
      continue;
    }
    TMdnsRecord record;
    record.Type = static_cast<TDnsType>(*type);
    record.Name = *name;
    record.Ttl = *ttl;
    if (!ReadData(reader, *dataLength, record)) break;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace zelnor
