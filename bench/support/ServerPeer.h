#pragma once

// What the benchmarks that drive the server program share: the server as a
// child process, a client connection that speaks chunks over a plain socket
// (no client library, so that only the server is measured), and the pieces
// of the simulated packets they read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chunks/DIFFChunks.h"

extern char** environ;

namespace zelnor {

namespace bench {

// A 32-bit header value as the chunks carry it, least significant byte first.
inline std::string Int32Value(int32_t value) {
  std::string bytes(4, '\0');
  for (int index = 0; index < 4; ++index) bytes[index] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * index));
  return bytes;
}

// The sequence number a simulated input puts in a packet's first 4 bytes.
inline uint32_t NumberOf(const char* packet) {
  uint32_t number = 0;
  for (int index = 0; index < 4; ++index)
    number |= static_cast<uint32_t>(static_cast<unsigned char>(packet[index])) << (8 * index);
  return number;
}

// The server program as a child, ended with SIGTERM.
class TChild {
public:
  explicit TChild(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) FPid = -1;
  }
  ~TChild() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    waitpid(FPid, &status, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
};

// One client connection that sends requests and takes whole replies.
class TConnection {
public:
  explicit TConnection(uint16_t port, std::chrono::milliseconds replyTimeout = std::chrono::seconds(5))
      : FReplyTimeout(replyTimeout) {
    FDescriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FDescriptor >= 0 && connect(FDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(FDescriptor);
      FDescriptor = -1;
    }
    int one = 1;
    if (FDescriptor >= 0) setsockopt(FDescriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TConnection() {
    if (FDescriptor >= 0) close(FDescriptor);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  bool Connected() const { return FDescriptor >= 0; }

  bool Send(std::string_view tag, const THeaderEntries& headers = {}, std::string payload = {}) {
    TDIFFChunk request;
    request.SetTag(tag);
    for (const auto& header : headers) request.AddHeader(header.Name, header.Value);
    request.Payload() = std::move(payload);
    const std::string bytes = request.SaveToString();
    return send(FDescriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  std::unique_ptr<TDIFFChunk> Receive() {
    const auto deadline = std::chrono::steady_clock::now() + FReplyTimeout;
    for (;;) {
      if (auto reply = ExtractChunk(FReceived)) return reply;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd readable{.fd = FDescriptor, .events = POLLIN, .revents = 0};
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return nullptr;
      char buffer[65536];
      const ssize_t got = recv(FDescriptor, buffer, sizeof buffer, 0);
      if (got <= 0) return nullptr;
      FReceived.append(buffer, static_cast<size_t>(got));
    }
  }

  std::unique_ptr<TDIFFChunk> Exchange(std::string_view tag, const THeaderEntries& headers = {},
                                       std::string payload = {}) {
    return Send(tag, headers, std::move(payload)) ? Receive() : nullptr;
  }

private:
  std::chrono::milliseconds FReplyTimeout;
  int FDescriptor = -1;
  std::string FReceived;
};

// Whether port takes a connection within timeout.
inline bool WaitForPort(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (TConnection(port).Connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace bench

}  // namespace zelnor
