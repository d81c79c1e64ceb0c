#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelnor {

// Where and as what a server announces itself on the local network.
struct TAdvertiseSettings {
  // The instance name browsers show.
  std::string Name;
  // The address the ports listen on (network byte order): every local
  // address, or one, whose interface alone carries the announcement.
  uint32_t ListenAddress = 0;
  // The TCP port the service record names.
  uint16_t Port = 0;
};

// Announces the server as a DNS-SD service through the system's responder
// (Avahi on Linux, the system's DNS-SD calls on Windows) for as long as it
// lives. A responder that is absent, or goes away and comes back, never
// stops the server: the log says so once, and the service is registered
// again when the responder returns. Main thread only; the responder's own
// thread, where there is one, is the implementation's.
class TAdvertiser {
public:
  using TLog = std::function<void(const std::string& line)>;

  TAdvertiser(TAdvertiseSettings settings, std::vector<std::string> txt, TLog log);
  ~TAdvertiser();
  TAdvertiser(const TAdvertiser&) = delete;
  TAdvertiser& operator=(const TAdvertiser&) = delete;

  // Replaces the TXT entries the service carries; unchanged entries are
  // not sent again.
  void Update(std::vector<std::string> txt);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace zelnor
