// The delivery rate the kernel's TCP measures for a socket. Kept apart
// because the kernel's tcp_info (which has the field) and the C library's
// declare the same names.

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "TCPTransport.h"

double TCPTransport::linkRate() {
    const int fd = socket.load();
    if (fd < 0) return 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_delivery_rate) + sizeof info.tcpi_delivery_rate)
        return 0;
    return static_cast<double>(info.tcpi_delivery_rate);
}
