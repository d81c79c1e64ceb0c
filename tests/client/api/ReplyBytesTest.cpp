#include "client/api/ReplyBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/DIFFBytes.h"
#include "support/FakePortServer.h"

using namespace zelnor;

namespace {

// Replies of many sizes arriving in pieces of every size that cut across
// them: each comes out whole and in order, however the storage was compacted
// between cuts, and a partial reply waits for the rest.
TEST(ReplyBytes, RepliesComeOutWholeAndInOrderAcrossPiecesAndCompaction) {
  std::vector<std::string> payloads;
  std::string stream;
  for (size_t i = 0; i < 200; ++i) {
    payloads.push_back(std::string(i * 37 % 1500, static_cast<char>('a' + i % 26)));
    stream += ChunkBytes("RDATA", {}, payloads.back());
  }
  for (size_t piece : {1u, 7u, 100u, 4096u, 1u << 20}) {
    TReplyBytes replies;
    std::vector<std::string> cut;
    for (size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(replies.Add(std::string_view(stream).substr(at, piece)));
      while (auto reply = replies.CutReply()) cut.push_back(reply->Payload());
    }
    EXPECT_EQ(cut, payloads) << "pieces of " << piece;
    EXPECT_TRUE(replies.Empty());
  }
}

TEST(ReplyBytes, HoldsUpToItsBoundAndRefusesWhatWouldPassIt) {
  TReplyBytes replies;
  const std::string half(MaxUnprocessedReplyBytes / 2, 'x');
  EXPECT_TRUE(replies.Add(half));
  EXPECT_TRUE(replies.Add(std::string(MaxUnprocessedReplyBytes - half.size(), 'x')));
  EXPECT_FALSE(replies.Add("x"));
  EXPECT_EQ(replies.Size(), MaxUnprocessedReplyBytes);
}

// An oversized reply is dropped now and as the rest of it arrives, in
// pieces, and the reply behind it is kept.
TEST(ReplyBytes, AnOversizedReplyIsSkippedToTheReplyBehindIt) {
  std::string prefix = ChunkBytes("RDATA").substr(0, ChunkPrefixSize);
  StoreUInt32(prefix, UInt32Size, MaxReplyBodyLength + 1);
  TReplyBytes replies;
  ASSERT_TRUE(replies.Add(prefix + "abc"));
  EXPECT_THROW(replies.CutReply(), EDIFFBufferError);
  EXPECT_TRUE(replies.Empty());
  ASSERT_TRUE(replies.Add(std::string(MaxReplyBodyLength / 2, 'y')));
  EXPECT_TRUE(replies.Empty());
  const std::string behind = ChunkBytes("RDATA", {}, "behind");
  ASSERT_TRUE(replies.Add(std::string(MaxReplyBodyLength / 2 + 1 - 3, 'y') + behind));
  auto reply = replies.CutReply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Payload(), "behind");
}

}  // namespace
