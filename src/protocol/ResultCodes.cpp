/*
 * Keeps the client library's non-success result codes in one static table, each row holding the
 * code's value, its constant's name as text and a short meaning. Lookups scan the table in order,
 * and a code not in it falls back to a text giving the bare number.
 */
#include "protocol/ResultCodes.h"

#include <array>

#include "KavZelnor.h"

namespace zelnor::protocol {

namespace {

// Each code by its constant in KavZelnor.h, which holds its number, and
// named as there.
#define ZELNOR_RESULT(code, meaning) TResultCode{code, #code, meaning}
// The count must match the rows. More rows fail to compile, and fewer leave value-initialized rows
// with code 0 that FindResultCode(0) would return.
constexpr std::array<TResultCode, 14> Table = {{
    ZELNOR_RESULT(OVX_ERROR_INVALID_DATA, "the server sent an unexpected reply twice"),
    ZELNOR_RESULT(OVX_ERROR_BAD_UNIT, "the port is closed"),
    ZELNOR_RESULT(OVX_ERROR_BAD_LENGTH, "a count, length, size or time-out is 0 or negative"),
    ZELNOR_RESULT(OVX_ERROR_READ_FAULT, "the received bytes did not load as a reply"),
    ZELNOR_RESULT(OVX_ERROR_BAD_NET_RESP, "the port's device does not work"),
    ZELNOR_RESULT(OVX_ERROR_BAD_DEV_TYPE, "the port cannot serve this direction"),
    ZELNOR_RESULT(OVX_ERROR_NOACCESS, "the host text or a buffer cannot be used"),
    ZELNOR_RESULT(OVX_ERROR_NO_NET_OR_BAD_PATH, "no server listening"),
    ZELNOR_RESULT(OVX_ERROR_NO_NETWORK, "no socket could be created"),
    ZELNOR_RESULT(OVX_ERROR_BAD_TOKEN_TYPE, "the port cannot serve this direction"),
    ZELNOR_RESULT(OVX_ERROR_INTERNAL_ERROR, "the library failed to build a request"),
    ZELNOR_RESULT(OVX_ERROR_INVALID_INDEX, "the line number is 32 or more"),
    ZELNOR_RESULT(OVX_ERROR_TIMEOUT, "no whole reply came within the port's time-out"),
    ZELNOR_RESULT(OVX_ERROR_NOT_CONNECTED, "the connection to the server has ended"),
}};
#undef ZELNOR_RESULT

}  // namespace

std::span<const TResultCode> ResultCodes() { return Table; }

const TResultCode* FindResultCode(int32_t code) {
  // A linear scan: if two constants had the same number, the first row would win.
  for (const TResultCode& row : Table)
    if (row.Code == code) return &row;
  return nullptr;
}

std::string ResultMeaning(int32_t code) {
  if (const TResultCode* row = FindResultCode(code)) return std::string(row->Meaning);
  return "result code " + std::to_string(code);
}

std::string_view DeviceStatusMeaning(uint32_t status) {
  if (status == DeviceStatusWorking) return "working";
  if (status == DeviceStatusNoDevice) return "no device carries the port's tag";
  // Statuses other than 0 and 2 come from the device library, and their meanings are not listed
  // here.
  return "the device library's status";
}

}  // namespace zelnor::protocol
