/*
 * Finds servers on the local network by asking for one service type over multicast DNS. A lookup
 * runs on a worker thread: it opens a socket per IPv4 interface address, sends the query on each,
 * then collects answers until enough quiet seconds have passed or a stop is requested.
 * handleAnswer turns accepted answers into transports and reports them through serverFound. start,
 * stop and refresh change or read the state under stateMutex; a lookup that ends by itself leaves
 * the state at kStarted, so refresh can run another.
 */
#include "LiteLookupService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <wx/log.h>

#include "Application.h"
#include "EventBus.h"
#include "LocaleText.h"
#include "Settings.h"
#include "TCPTransport.h"
#include "Translation.h"

// Shared by all instances and true from the start, so the first lookup shows the progress label.
// The end of a lookup clears it, and later lookups stay silent until a SearchProgressRequest sets
// it again.
std::atomic<bool> LiteLookupService::searchProgressPending{true};

namespace {

// The interface name stays with its socket because accept needs to know where an answer came in.
struct QuerySocket {
    OwnedFd socket;
    std::string interfaceName;
};

// A UDP socket in the multicast DNS group on the interface with `address`,
// bound to `bindPort` (0: the system's choice); none when joining or binding
// fails. Other option failures are of no consequence for a query.
OwnedFd openQuerySocket(in_addr address, uint16_t bindPort) {
    OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket) return {};
    const int fd = socket.get();
    const int one = 1;
    // A TTL of 1 keeps the query on the local link.
    const unsigned char ttl = 1, loop = 1;
    // With a fixed bindPort, the sockets of several interfaces bind the same port on the any
    // address, possibly beside a system mDNS responder; sharing has to be allowed before bind.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    ip_mreq group{};
    inet_pton(AF_INET, mdns::kGroup, &group.imr_multiaddr);
    group.imr_interface = address;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(bindPort);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) return {};
    // Joining the group only governs what is received; this sends the query out through the same
    // interface.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return {};
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    return socket;
}

// Returns 0 when the port cannot be read, which the caller treats like any port other than
// mdns::kPort.
uint16_t boundPort(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 ? ntohs(bound.sin_port) : 0;
}

}  // namespace

LiteLookupService::LiteLookupService(Application* app, const wxString& serviceName, const wxString& serviceDescription,
                                     const wxString& type, LookupOptions lookupOptions)
    : ThreadedLookupService(app, serviceName, serviceDescription),
      serviceType(type),
      // Made here, on the main thread: the lookup threads only read it.
      query(type.ToStdString(wxConvUTF8) + ".local."),
      // Kept to 8 bits, as the setting always was.
      lookupTimeout(static_cast<uint8_t>(
          settings::read(app, settings::BonjourLookupTimeout))),
      options(lookupOptions) {
    bindings.bind(EventId::SearchProgressRequest, &LiteLookupService::handleSearchProgressRequest, this);
    if (settings::read(application, settings::AutoFind)) start();
}

// The lookup routine reads members of this class, such as query and options, so the worker is
// stopped here, before they are destroyed.
LiteLookupService::~LiteLookupService() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stopWorker();
}

const std::string& LiteLookupService::queryName() const { return query; }

void LiteLookupService::start() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state != kStopped) return;
    startLookupThread();
    state = kStarted;
    wxLogMessage("Auto-find (%s) on", name);
}

void LiteLookupService::stop() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state != kStarted) return;
    stopWorker();
    wxLogMessage("Auto-find (%s) stopped", name);
    state = kStopped;
}

void LiteLookupService::refresh() {
    if (!settings::read(application, settings::AutoFind)) return;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state == kStarted) startLookupThread();
}

void LiteLookupService::startLookupThread() { startWorker([this] { lookupThreadRoutine(); }); }

// Skip lets the other handlers of the event run as well, such as those of further lookup services.
void LiteLookupService::handleSearchProgressRequest(wxThreadEvent& event) {
    event.Skip();
    searchProgressPending = true;
}

void LiteLookupService::lookupThreadRoutine() {
    if (searchProgressPending) bus::postString(EventId::SetRootLabel, translate("PLEASE_WAIT_SEARCHING_HUBS"));
    const bool multicastResponse = settings::read(application, settings::AutoFindMulticastResponse);
    // Port 0 lets the system choose. By the mDNS standard, a query sent from a port other than
    // 5353 is answered directly to that port instead of to the group.
    const uint16_t bindPort = multicastResponse ? mdns::kPort : 0;

    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        wxLogMessage("Unable to get interface addresses for quering mDNS");
        return;
    }
    std::vector<QuerySocket> sockets;
    // The limit counts opened sockets, so skipped or failing addresses do not use it up. An
    // interface with two IPv4 addresses is listed twice.
    for (ifaddrs* i = interfaces; i && sockets.size() < kMaxSockets; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (address.s_addr == htonl(INADDR_LOOPBACK)) continue;
        OwnedFd socket = openQuerySocket(address, bindPort);
        if (socket) sockets.push_back({std::move(socket), i->ifa_name ? i->ifa_name : ""});
    }
    // Possible only now: the names were copied into strings, and the addresses are no longer
    // needed.
    freeifaddrs(interfaces);
    if (sockets.empty()) return;

    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(mdns::kPort);
    inet_pton(AF_INET, mdns::kGroup, &group.sin_addr);
    for (const QuerySocket& s : sockets) {
        const auto datagram = mdns::buildQuery(query, boundPort(s.socket.get()) != mdns::kPort);
        // A failed send only means no answer comes on that interface.
        (void)::sendto(s.socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&group),
                       sizeof group);
    }

    std::vector<uint8_t> buffer(mdns::kMaxDatagram);
    // waits[i] belongs to sockets[i], and its descriptor is owned there, so sockets must not
    // change until the loop is done.
    std::vector<pollfd> waits;
    for (const QuerySocket& s : sockets) waits.push_back({s.socket.get(), POLLIN, 0});
    unsigned idleWaits = 0;
    do {
        // The one-second limit also bounds how long a stop request can go unnoticed while the
        // network is quiet.
        const int ready = ::poll(waits.data(), waits.size(), 1000);
        if (ready <= 0) {
            // Counts quiet seconds in total, and answers do not reset it: with a timeout of 5 the
            // lookup ends at the fifth empty wait, however many answers came between. A failing
            // poll counts too, so it cannot keep the loop going forever. The continue goes to the
            // loop condition, not past it.
            ++idleWaits;
            continue;
        }
        for (size_t i = 0; i < waits.size(); ++i) {
            if (!waits[i].revents) continue;
            // Takes one datagram per socket and round; if more are queued, the next poll returns
            // at once.
            const ssize_t n = ::recv(waits[i].fd, buffer.data(), buffer.size(), 0);
            if (n > 0) handleAnswer(buffer.data(), static_cast<size_t>(n), sockets[i].interfaceName);
        }
    } while (idleWaits < lookupTimeout && !stopRequested);

    sockets.clear();
    if (searchProgressPending) {
        bus::postString(EventId::SetRootLabel, wxString());
        searchProgressPending = false;
    }
}

// Runs on the lookup thread, for each datagram received. One datagram may describe several
// services; those accept turns down are skipped, and the others are still reported.
void LiteLookupService::handleAnswer(const uint8_t* data, size_t size, const std::string& interfaceName) {
    for (const mdns::FoundService& service : mdns::parseResponse(data, size)) {
        auto found = mdns::accept(service, query, options.preferIPv6, interfaceName);
        if (!found) continue;
        // The transport gets an empty descriptor, as no socket to the server has been opened here.
        serverFound(std::make_unique<TCPTransport>(OwnedFd(), application, wxString::FromUTF8(found->host),
                                                   found->port, found->secure),
                    nameFromLocale(found->name));
    }
}
