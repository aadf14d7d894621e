// A TCP socket listening on a free port of 127.0.0.1, for tests that play a
// server, a relay or a peer on their own side of a link.
#ifndef KYVEK_TESTS_KIT_LISTEN_SOCKET_H
#define KYVEK_TESTS_KIT_LISTEN_SOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kytest {

// The listening socket, its port in *port; -1 when the system refuses one.
inline int listen_on_loopback(int* port, int backlog = 4) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace kytest

#endif
