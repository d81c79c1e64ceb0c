#pragma once

#include <cstdint>
#include <string>

namespace zelnor {

// What the IPv4 text parsers and look-ups give when there is no address
// (255.255.255.255, to which no connection can be made).
constexpr uint32_t NoIPv4Address = 0xFFFFFFFFu;

// The address (network byte order) of text in the classic IPv4 forms
// (a.b.c.d, a.b.c, a.b or a, each part decimal, octal or hexadecimal), as the
// system's inet_addr reads it; NoIPv4Address when text is not one.
uint32_t ParseIPv4Text(const std::string& text);

// The first IPv4 address (network byte order) the system's thread-safe
// resolver gives for a host name; NoIPv4Address when it gives none.
uint32_t LookUpIPv4Address(const std::string& name);

// The dotted-decimal text of an IPv4 address (network byte order).
std::string IPv4Text(uint32_t addressNetworkOrder);

}  // namespace zelnor
