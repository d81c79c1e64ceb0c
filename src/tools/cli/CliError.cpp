/*
 * Turns the client library's result codes and device statuses into the one-line texts a failed
 * command prints, naming the host and port.
 */
#include "tools/cli/CliError.h"

#include <KavZelnor.h>
#include <KavZelnorExt.h>

namespace zelnor {

std::string ResultMeaning(int32_t code) {
  // The first call, with no buffer, gives the text's length; the second writes it, one byte more
  // for the terminator past the string's size.
  std::string text(static_cast<size_t>(ZLX_ResultText(code, nullptr, 0)), '\0');
  ZLX_ResultText(code, text.data(), static_cast<uint32_t>(text.size() + 1));
  return text;
}

std::string PortPlace(const std::string& host, const TPortId& port) {
  return " at " + host + ":" + std::to_string(port.TcpPort()) + " (" + port.Name() + ")";
}

std::string ResultLine(int32_t code, const std::string& host, const TPortId& port, uint32_t lastError) {
  std::string where = PortPlace(host, port);
  std::string line = std::to_string(code) + ": " + ResultMeaning(code);
  if (code == OVX_ERROR_NO_NET_OR_BAD_PATH) return line + where + ", or no such host";
  // Only this code carries the server's device status in lastError.
  if (code == OVX_ERROR_BAD_NET_RESP)
    return line + where + ": status " + std::to_string(lastError) + ", " + DeviceStatusMeaning(lastError);
  return line + where;
}

std::string DeviceStatusMeaning(uint32_t status) { return ZLX_DeviceStatusText(status); }

}  // namespace zelnor
