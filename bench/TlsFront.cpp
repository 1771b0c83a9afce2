#include "TlsFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "TlsPeers.h"

namespace benchtls {
namespace {

// What one read takes at most: several frames of the largest transfer.
constexpr size_t kPiece = 256 * 1024;
// The priority asked for the forwarding threads where real-time is refused.
constexpr int kFrontNice = -10;

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void noDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

bool sendAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Handshakes may not hang the front on a peer that says nothing.
void limitBlockingCalls(int fd, int seconds) {
    timeval t{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

ThreadUsage readUsage(pid_t tid) {
    ThreadUsage u;
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream sched(task + "/schedstat");
    unsigned long long run = 0, wait = 0;
    if (sched >> run >> wait) {
        u.runSeconds = double(run) / 1e9;
        u.waitSeconds = double(wait) / 1e9;
    }
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long n = 0;
        if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &n) == 1 ||
            std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &n) == 1)
            u.contextSwitches += n;
    }
    return u;
}

}  // namespace

// One client's link. Every call into the session is made under
// `sessionMutex`. The session writes into memory, and what it wrote leaves in
// one send per piece (so the client finds a piece's records together, not one
// wake-up per record); `sendMutex`, taken before the session is let go, keeps
// the pieces of the two threads in the order the session made them.
struct TlsFront::Connection {
    SSL* ssl = nullptr;
    BIO* out = nullptr;  // the session's writes; owned by the session
    int clientFd = -1;
    int targetFd = -1;
    int wakeFd = -1;
    std::mutex sessionMutex;
    std::mutex sendMutex;
    std::thread up, down;

    ~Connection() {
        SSL_free(ssl);
        for (int fd : {clientFd, targetFd, wakeFd})
            if (fd >= 0) ::close(fd);
    }

    // Waits until the client's socket is ready or the front stops.
    bool waitClient(short events) const {
        pollfd fds[2] = {{clientFd, events, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && !fds[1].revents;
        }
    }

    // Sends what the session has written since the last flush, and lets the
    // session go; false when the client's socket failed or the front stops.
    bool flush(std::unique_lock<std::mutex>& session, std::vector<uint8_t>& staging) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        if (n <= 0) {
            session.unlock();
            return true;
        }
        // One block copy: an element-wise assign from the BIO's char buffer
        // costs the front more than the cipher.
        staging.resize(size_t(n));
        std::memcpy(staging.data(), data, size_t(n));
        (void)BIO_reset(out);
        std::lock_guard<std::mutex> order(sendMutex);
        session.unlock();
        const uint8_t* p = staging.data();
        size_t left = staging.size();
        while (left) {
            const ssize_t r = ::send(clientFd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                p += r;
                left -= size_t(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitClient(POLLOUT)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    void stop() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd, &one, sizeof one);
        ::shutdown(clientFd, SHUT_RDWR);
        if (targetFd >= 0) ::shutdown(targetFd, SHUT_RDWR);
    }
};

TlsFront::TlsFront(uint16_t target, const cpu_set_t& c) : targetPort(target), cores(c) {
    const testtls::Pki& pki = testtls::Pki::get();
    context = SSL_CTX_new(TLS_server_method());
    if (context &&
        (SSL_CTX_use_certificate_chain_file(context, pki.serverCert.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, pki.serverKey.c_str(), SSL_FILETYPE_PEM) != 1)) {
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(context);
        context = nullptr;
    }
    if (!context || !listener.ok()) return;
    SSL_CTX_set_read_ahead(context, 1);
    // Room for several records per receive.
    SSL_CTX_set_default_read_buffer_len(context, 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD));
    SSL_CTX_clear_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    acceptor = std::thread(&TlsFront::acceptLoop, this);
}

TlsFront::~TlsFront() {
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> l(mutex);
        all.swap(connections);
    }
    for (auto& c : all) c->stop();
    for (auto& c : all) {
        if (c->up.joinable()) c->up.join();
        if (c->down.joinable()) c->down.join();
    }
    SSL_CTX_free(context);
}

std::string TlsFront::suite() const {
    std::lock_guard<std::mutex> l(mutex);
    return lastSuite;
}

std::vector<ThreadUsage> TlsFront::usage() const {
    std::vector<pid_t> ids;
    {
        std::lock_guard<std::mutex> l(mutex);
        ids = threadIds;
    }
    std::vector<ThreadUsage> all;
    all.reserve(ids.size());
    for (pid_t id : ids) all.push_back(readUsage(id));
    return all;
}

void TlsFront::enterThread(const char* name) {
    // Named for profiles, which tell the front's threads from the paths' by it.
    pthread_setname_np(pthread_self(), name);
    if (CPU_COUNT(&cores) > 0) pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
    // On a loaded machine a thread that wakes on another core waits there
    // behind other programs' threads, and a nice value counts only within
    // the process's own group: the lowest real-time priority is what gets the
    // front's threads on a core as soon as data arrives (they never spin:
    // each blocks on its socket or the session between pieces).
    sched_param lowestRealTime{};
    lowestRealTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowestRealTime) == 0)
        priority_ = Priority::RealTime;
    else if (::setpriority(PRIO_PROCESS, id_t(threadId()), kFrontNice) == 0 && priority_ != Priority::RealTime)
        priority_ = Priority::Raised;
    std::lock_guard<std::mutex> l(mutex);
    threadIds.push_back(threadId());
}

void TlsFront::acceptLoop() {
    while (!stopping) {
        const int fd = listener.accept(std::chrono::milliseconds(50));
        if (fd >= 0) serve(fd);
    }
}

void TlsFront::serve(int clientFd) {
    auto c = std::make_unique<Connection>();
    c->clientFd = clientFd;
    c->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    noDelay(clientFd);
    limitBlockingCalls(clientFd, 10);
    c->ssl = SSL_new(context);
    if (c->wakeFd < 0 || !c->ssl || SSL_set_fd(c->ssl, clientFd) != 1 || SSL_accept(c->ssl) != 1) {
        ERR_clear_error();
        return;  // the client sees its handshake fail
    }
    c->targetFd = connectLoopback(targetPort);
    if (c->targetFd < 0) return;
    const int flags = ::fcntl(clientFd, F_GETFL);
    ::fcntl(clientFd, F_SETFL, flags | O_NONBLOCK);
    // From here on the session writes into memory (the handshake's messages
    // have all gone out on the socket).
    c->out = BIO_new(BIO_s_mem());
    if (!c->out) return;
    SSL_set0_wbio(c->ssl, c->out);
    Connection& link = *c;
    {
        std::lock_guard<std::mutex> l(mutex);
        lastSuite = SSL_get_cipher_name(c->ssl);
        connections.push_back(std::move(c));
    }
    link.up = std::thread(&TlsFront::toTarget, this, std::ref(link));
    link.down = std::thread(&TlsFront::toClient, this, std::ref(link));
}

// Client -> target: every record that has arrived, deciphered into one
// buffer, then one send.
void TlsFront::toTarget(Connection& c) {
    enterThread("tls-front-up");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    std::vector<uint8_t> staging;
    for (;;) {
        size_t got = 0;
        int kind = SSL_ERROR_NONE;
        std::unique_lock<std::mutex> session(c.sessionMutex);
        while (got < kPiece) {
            const int r = SSL_read(c.ssl, buffer.get() + got, int(kPiece - got));
            if (r <= 0) {
                kind = SSL_get_error(c.ssl, r);
                ERR_clear_error();
                break;
            }
            got += size_t(r);
        }
        // Reading may have made the session answer something (an alert).
        if (!c.flush(session, staging)) break;
        if (got && !sendAll(c.targetFd, buffer.get(), got)) break;
        if (kind == SSL_ERROR_NONE) continue;
        if (kind == SSL_ERROR_WANT_READ) {
            if (got == 0 && !c.waitClient(POLLIN)) break;
            continue;
        }
        break;  // the client's end, or a failure
    }
    ::shutdown(c.targetFd, SHUT_WR);
}

// Target -> client: whatever the target has sent, up to several frames,
// enciphered in records of full size and sent in one piece.
void TlsFront::toClient(Connection& c) {
    enterThread("tls-front-down");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    std::vector<uint8_t> staging;
    for (;;) {
        const ssize_t n = ::recv(c.targetFd, buffer.get(), kPiece, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::unique_lock<std::mutex> session(c.sessionMutex);
        // Into memory: the whole piece is taken at once.
        if (SSL_write(c.ssl, buffer.get(), int(n)) != int(n)) {
            ERR_clear_error();
            session.unlock();
            break;
        }
        if (!c.flush(session, staging)) break;
    }
    ::shutdown(c.clientFd, SHUT_WR);
}

TlsClientStream::TlsClientStream(uint16_t port) {
    fd = connectLoopback(port);
    context = SSL_CTX_new(TLS_client_method());
    if (fd < 0 || !context) return;
    limitBlockingCalls(fd, 30);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD));
    SSL_CTX_clear_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL* s = SSL_new(context);
    if (s && SSL_set_fd(s, fd) == 1 && SSL_connect(s) == 1) {
        ssl = s;
        return;
    }
    ERR_print_errors_fp(stderr);
    SSL_free(s);
}

TlsClientStream::~TlsClientStream() {
    SSL_free(ssl);
    SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
}

bool TlsClientStream::write(const uint8_t* p, size_t n) {
    while (n) {
        const int r = SSL_write(ssl, p, int(n));
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool TlsClientStream::read(uint8_t* p, size_t n) {
    while (n) {
        const int r = SSL_read(ssl, p, int(n));
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void TlsClientStream::shutdown() {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

cpu_set_t coresLeftFree() {
    cpu_set_t own, all, free;
    CPU_ZERO(&free);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return free;
    // Every core the system has online, not only this process's: a thread may
    // be moved to any of them.
    CPU_ZERO(&all);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) CPU_SET(int(cpu), &all);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all) && !CPU_ISSET(cpu, &own)) CPU_SET(cpu, &free);
    return free;
}

}  // namespace benchtls
