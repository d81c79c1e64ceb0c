// The metrics page's HTTP replies over a real connection: the status line,
// the headers a scraper reads and the body, for the page and for each
// refusal. On the fixed port, in a network namespace of its own.
#include "server/app/MetricsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/app/MetricsText.h"
#include "support/NetNamespace.h"
#include "support/TestPeer.h"

using namespace zelnor;

namespace {

// The fixed port must agree with the one Ask connects to, so MetricsListen and MetricsPort name
// the same port.
constexpr uint16_t MetricsPort = 9464;
const std::string MetricsListen = "127.0.0.1:9464";
// Ask gives up waiting for the server to close after this long and returns whatever had arrived by
// then.
constexpr auto ReplyTimeout = std::chrono::seconds(10);
const std::string Page = "zelnor_up 1\n";

// Everything the server sends for request, up to its closing the connection.
std::string Ask(const std::string& request) {
  TTestPeer peer(MetricsPort);
  EXPECT_TRUE(peer.Connected());
  EXPECT_TRUE(peer.Send(request));
  const auto deadline = std::chrono::steady_clock::now() + ReplyTimeout;
  while (!peer.PeerClosed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(peer.PeerClosed());
  return peer.Received();
}

// Each field is one request and the reply expected for it. Page is the page maker the server gets,
// and Name becomes the test's suffix.
struct TReplyCase {
  const char* Name;
  std::string Request;
  TMetricsServer::TPage Page;
  std::string StatusLine;
  std::string ContentType;
  std::string Body;
};

class MetricsServerTest : public testing::TestWithParam<TReplyCase> {
protected:
  void SetUp() override {
    if (!InOwnNetNamespace()) GTEST_SKIP() << NetNamespaceSkipReason();
  }
};

TEST_P(MetricsServerTest, RepliesWithItsStatusTypeAndBody) {
  const TReplyCase& reply = GetParam();
  // A fresh server for each case lets each case give its own page maker.
  TMetricsServer server(MetricsListen, reply.Page);
  ASSERT_TRUE(server.Started()) << server.Error();
  const std::string received = Ask(reply.Request);
  // The reply splits at the first blank line. headers keeps the last header's CRLF, so every
  // header, the last included, matches as "\r\nName: value\r\n".
  const size_t headersEnd = received.find("\r\n\r\n");
  ASSERT_NE(headersEnd, std::string::npos) << received;
  const std::string headers = received.substr(0, headersEnd + 2);
  EXPECT_TRUE(headers.starts_with(reply.StatusLine + "\r\n")) << headers;
  EXPECT_NE(headers.find("\r\nContent-Type: " + reply.ContentType + "\r\n"), std::string::npos) << headers;
  // The length must equal the body's bytes: the page "zelnor_up 1\n" gives "Content-Length: 12".
  EXPECT_NE(headers.find("\r\nContent-Length: " + std::to_string(reply.Body.size()) + "\r\n"), std::string::npos)
      << headers;
  // Ask ends only when the server closes, which this header promises.
  EXPECT_NE(headers.find("\r\nConnection: close\r\n"), std::string::npos) << headers;
  EXPECT_EQ(received.substr(headersEnd + 4), reply.Body);
}

std::string ThePage() { return Page; }
// NoPage throws, and the 500 case expects a fixed body instead of the exception.
std::string NoPage() { throw std::runtime_error("no page"); }

INSTANTIATE_TEST_SUITE_P(
    Requests, MetricsServerTest,
    testing::Values(
        TReplyCase{"ThePage", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ThePage, "HTTP/1.1 200 OK",
                   PrometheusContentType, Page},
        TReplyCase{"BelowThePage", "GET /metrics/more HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ThePage,
                   "HTTP/1.1 404 Not Found", "text/plain", "not found\n"},
        TReplyCase{"NotAGet", "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", ThePage,
                   "HTTP/1.1 405 Method Not Allowed", "text/plain", "GET only\n"},
        TReplyCase{"APageThatFails", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", NoPage,
                   "HTTP/1.1 500 Internal Server Error", "text/plain", "the page could not be made\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
