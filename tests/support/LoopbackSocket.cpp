/*
 * Opens blocking IPv4 TCP connections to a loopback address for raw HTTP exchanges.
 * exchangeLoopback connects, writes the whole request, then reads until the peer closes and
 * returns everything received.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veyla::test {

int connectLoopback(int port, const std::string& host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // host must be a dotted IPv4 literal; a name such as "localhost" gives -1.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> exchangeLoopback(int port, std::string_view request, const std::string& host)
{
    const int fd = connectLoopback(port, host);
    if (fd < 0)
        return std::nullopt;
    while (!request.empty()) {
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; a failed send only
        // stops sending, and the answer is still read.
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        request.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An interrupted read is retried; end of stream or any other error ends reading, and
        // whatever arrived so far is returned, possibly empty.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

} // namespace veyla::test
