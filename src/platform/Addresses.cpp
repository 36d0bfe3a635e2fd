// Socket addresses as text and host names resolved, on the sockets API both platforms share.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "Addresses.h"
#include "Platform.h"

namespace platform {

// Turns binary socket addresses into text with a port, and host names into lists of such texts.
// Both ways end in addressText, so a resolved address and one read from a socket are spelled
// alike. Other address families give false.
bool detail::addressText(const sockaddr* a, std::string* text, int* port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    *port = ntohs(v4->sin_port);
    if (!inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return false;
  } else if (a->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    *port = ntohs(v6->sin6_port);
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
    if (!inet_ntop(mapped ? AF_INET : AF_INET6,
                   mapped ? &v6->sin6_addr.s6_addr[12] : &v6->sin6_addr.s6_addr[0], buf,
                   sizeof buf))
      return false;
  } else {
    return false;
  }
  *text = buf;
  return true;
}

std::vector<std::string> addressesOf(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, the resolver may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host or a failed lookup gives an empty list.
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    std::string text;
    int port = 0;
    if (detail::addressText(a->ai_addr, &text, &port)) out.push_back(text);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace platform
