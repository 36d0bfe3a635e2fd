#pragma once

// Socket addresses as text, the one part of the sockets code both platforms write alike.

#include <string>

struct sockaddr;

namespace platform::detail {

/// An IPv4 or IPv6 address as text (an IPv4-mapped IPv6 one as plain IPv4), and its port.
bool addressText(const sockaddr* address, std::string* text, int* port);

}  // namespace platform::detail
