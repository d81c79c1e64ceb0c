// The dissector is a Lua file that Wireshark loads as it is, so it carries
// its own copy of the protocol's facts; this test writes that copy from the
// C++ sources and fails on any difference, so that the two cannot drift.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chunks/DIFFChunks.h"
#include "chunks/DIFFLimits.h"
#include "chunks/DIFFTags.h"
#include "protocol/PortTable.h"
#include "protocol/Tags.h"

namespace {

using namespace zelnor;
namespace Tags = protocol::Tags;

constexpr std::string_view BlockStart = "-- BEGIN PROTOCOL FACTS";
constexpr std::string_view BlockEnd = "-- END PROTOCOL FACTS";

// Every tag with the word the dissector shows for it.
const std::vector<std::pair<std::string_view, std::string_view>> TagMeanings = {
    {Tags::ReadLatest, "ReadLatest"}, {Tags::ReadAll, "ReadAll"},
    {Tags::ReadOldest, "ReadOldest"}, {Tags::Resend, "Resend"},
    {Tags::Write, "Write"},           {Tags::Clear, "Clear"},
    {Tags::GoClear, "GoClear"},       {Tags::Go, "Go"},
    {Tags::SetFreq, "SetFreq"},       {Tags::SetBits, "SetBits"},
    {Tags::SetBlockSize, "SetBlockSize"}, {Tags::SetLines, "SetLines"},
    {Tags::AskWorking, "AskWorking"}, {Tags::AskCounts, "AskCounts"},
    {Tags::Data, "Data"},             {Tags::Written, "Written"},
    {Tags::Working, "Working"},       {Tags::NotWorking, "NotWorking"},
    {Tags::WrongDirection, "WrongDirection"}, {Tags::Counts, "Counts"},
};

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The flag a tag word carries for headers or children, read off the packer.
uint32_t FlagOf(bool children, bool headers) {
  return PackTag("AAAAA", children, headers) ^ PackTag("AAAAA", false, false);
}

std::string ExpectedFacts() {
  std::ostringstream lua;
  lua << "local facts = {\n";
  lua << "  tag_length = " << TagLength << ",\n";
  lua << "  code_bits = " << std::countr_zero(TagAlphabet.size()) << ",\n";
  // A tag whose first byte has code 1 and the rest code 0: the word is 1
  // above the flags.
  lua << "  flag_bits = " << std::countr_zero(PackTag(std::string_view(" \0\0\0\0", TagLength), false, false)) << ",\n";
  lua << "  headers_flag = " << FlagOf(false, true) << ",\n";
  lua << "  children_flag = " << FlagOf(true, false) << ",\n";
  lua << "  prefix_size = " << ChunkPrefixSize << ",\n";
  lua << "  max_body_length = " << MaxChunkBodyLength << ",\n";
  lua << "  max_nesting = " << MaxChunkNesting << ",\n";
  lua << "  time_header = \"" << protocol::Headers::Time << "\",\n";
  lua << "  tag_alphabet = {";
  for (size_t code = 0; code < TagAlphabet.size(); ++code) {
    if (code % 16 == 0) lua << "\n    " << (code == 0 ? "[0] = " : "");
    lua << Hex(TagAlphabet[code]) << ",";
    if (code % 16 != 15) lua << " ";
  }
  lua << "\n  },\n  tags = {\n";
  for (const auto& [tag, meaning] : TagMeanings) lua << "    [\"" << tag << "\"] = \"" << meaning << "\",\n";
  lua << "  },\n  ports = {\n";
  for (const protocol::TPortRef& port : protocol::ServerPorts)
    lua << "    [" << port.TcpPort() << "] = \"" << port.Name() << "\",\n";
  lua << "  },\n}\n";
  return lua.str();
}

// The lines between the block's two marker lines, the comment that follows
// the start marker left out.
std::string FactsInDissector() {
  std::ifstream file(ZELNOR_DISSECTOR_PATH);
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.starts_with(BlockEnd)) break;
    if (inside && !line.starts_with("--")) block += line + "\n";
    if (line.starts_with(BlockStart)) inside = true;
  }
  return block;
}

TEST(DissectorFacts, EqualTheCppSources) {
  const std::string inDissector = FactsInDissector();
  ASSERT_FALSE(inDissector.empty()) << "no facts block in " << ZELNOR_DISSECTOR_PATH;
  EXPECT_EQ(inDissector, ExpectedFacts()) << "copy the expected text into " << ZELNOR_DISSECTOR_PATH;
}

}  // namespace
