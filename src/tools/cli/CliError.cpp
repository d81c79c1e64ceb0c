#include "tools/cli/CliError.h"

#include <KavZelnor.h>

namespace {

struct TMeaning {
  int32_t Code;
  const char* Words;
};

constexpr TMeaning Meanings[] = {
    {OVX_ERROR_INVALID_DATA, "the server sent an unexpected reply twice"},
    {OVX_ERROR_BAD_UNIT, "the connection is closed"},
    {OVX_ERROR_BAD_LENGTH, "a count, length, size or time-out is 0 or negative"},
    {OVX_ERROR_READ_FAULT, "the received bytes did not load as a reply"},
    {OVX_ERROR_BAD_NET_RESP, "the port's device does not work"},
    {OVX_ERROR_BAD_DEV_TYPE, "the port cannot serve this direction"},
    {OVX_ERROR_NOACCESS, "the host text or a buffer cannot be used"},
    {OVX_ERROR_NO_NET_OR_BAD_PATH, "no server listening"},
    {OVX_ERROR_NO_NETWORK, "no socket could be created"},
    {OVX_ERROR_BAD_TOKEN_TYPE, "the port cannot serve this direction"},
    {OVX_ERROR_INTERNAL_ERROR, "the library failed to build a request"},
    {OVX_ERROR_INVALID_INDEX, "the line number is 32 or more"},
    {OVX_ERROR_TIMEOUT, "no reply from the server in time"},
    {OVX_ERROR_NOT_CONNECTED, "the connection to the server has ended"},
};

// The server's own statuses; any other is the device library's.
constexpr uint32_t StatusSuccess = 0;
constexpr uint32_t StatusNoDevice = 2;

}  // namespace

std::string ResultMeaning(int32_t code) {
  for (const TMeaning& meaning : Meanings)
    if (meaning.Code == code) return meaning.Words;
  return "result code " + std::to_string(code);
}

std::string PortPlace(const std::string& host, const TPortId& port) {
  return " at " + host + ":" + std::to_string(port.TcpPort()) + " (" + port.Name() + ")";
}

std::string ResultLine(int32_t code, const std::string& host, const TPortId& port, uint32_t lastError) {
  std::string where = PortPlace(host, port);
  std::string line = std::to_string(code) + ": " + ResultMeaning(code);
  if (code == OVX_ERROR_NO_NET_OR_BAD_PATH) return line + where + ", or no such host";
  if (code == OVX_ERROR_BAD_NET_RESP)
    return line + where + ": status " + std::to_string(lastError) + ", " + DeviceStatusMeaning(lastError);
  return line + where;
}

std::string DeviceStatusMeaning(uint32_t status) {
  if (status == StatusSuccess) return "working";
  if (status == StatusNoDevice) return "no device carries the port's tag";
  return "the device library's status";
}
