// The network stack's counters of a TCP link. Kept apart because the
// kernel's tcp_info (which has the fields) and the C library's declare the
// same names.

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "TCPTransport.h"

std::optional<framing::LinkCounters> TCPTransport::linkCounters() {
    const int fd = socket.load();
    if (fd < 0) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_rwnd_limited) + sizeof info.tcpi_rwnd_limited)
        return std::nullopt;
    return framing::LinkCounters{info.tcpi_bytes_acked, info.tcpi_busy_time, info.tcpi_rwnd_limited};
}
