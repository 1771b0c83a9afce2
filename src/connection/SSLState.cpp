#include "SSLState.h"

#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "Application.h"
#include "KeyPassword.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(); -1 waits without limit.
int remainingMs(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void setNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

enum class ConnectWait { Connected, Failed, TimedOut, Woken, PollError };

// Waits for a non-blocking connect to finish. An interrupted wait goes on with
// the time that is left, so the limit holds.
ConnectWait waitConnected(int fd, uint32_t timeoutMs, int wakeFd) {
    const bool limited = timeoutMs != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int r = poll(fds, wakeFd >= 0 ? 2 : 1, remainingMs(limited, deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ConnectWait::PollError;
        if (r == 0) return ConnectWait::TimedOut;
        if (wakeFd >= 0 && fds[1].revents) return ConnectWait::Woken;
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return ConnectWait::Failed;
        return ConnectWait::Connected;
    }
}

}  // namespace

int netConnectWithTimeout(OwnedFd& socket, const char* host, const char* port, int proto, uint32_t timeoutMs,
                          int wakeFd) {
    std::signal(SIGPIPE, SIG_IGN);
    const bool udp = proto == MBEDTLS_NET_PROTO_UDP;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, port, &hints, &list) != 0 || list == nullptr) {
        if (list) freeaddrinfo(list);
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;
    }

    int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    // Every address gets its chance, as on a plain link: a dual-stack server
    // whose first address does not answer is still reached by the next one.
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        OwnedFd attempt(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int fd = attempt.get();
        if (!attempt) {
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (!setNonBlocking(fd, true)) {
            result = MBEDTLS_ERR_NET_CONNECT_FAILED;
            continue;
        }
        if (!udp) setNoDelay(fd);
        ConnectWait outcome = ConnectWait::Connected;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0)
            outcome = errno == EINPROGRESS ? waitConnected(fd, timeoutMs, wakeFd) : ConnectWait::Failed;
        if (outcome == ConnectWait::Connected) {
            if (!setNonBlocking(fd, false)) {
                result = MBEDTLS_ERR_NET_CONNECT_FAILED;
                continue;
            }
            socket = std::move(attempt);
            freeaddrinfo(list);
            return 0;
        }
        if (outcome == ConnectWait::PollError) {
            result = -1;
            break;
        }
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
        if (outcome == ConnectWait::Woken) break;
    }
    freeaddrinfo(list);
    return result;
}

SSLState::SSLState(Application* app, const wxString& host, int port)
    : app(app), host(host.Clone()), port(port) {
    mbedtls_net_init(&net);
    mbedtls_ssl_init(&ssl);
    mbedtls_ssl_config_init(&conf);
    mbedtls_pk_init(&key);
    mbedtls_x509_crt_init(&clientCert);
    mbedtls_x509_crt_init(&caChain);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

SSLState::~SSLState() {
    mbedtls_ssl_free(&ssl);
    net.fd = -1;  // the socket is its owner's to close
    mbedtls_net_free(&net);
    mbedtls_ssl_config_free(&conf);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&clientCert);
    mbedtls_x509_crt_free(&caChain);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

wxString SSLState::errorText(int code) {
    char text[255] = {};
    mbedtls_strerror(code, text, sizeof text);
    return wxString::FromUTF8(text);
}

bool SSLState::selectAppropriateSSLClientCert(const wxString& setting, const wxString& host, int port,
                                              wxString* path) {
    const wxString prefix = wxString::Format("%s:%u|", host, static_cast<unsigned>(port));
    size_t at = setting.find(prefix);
    while (at != wxString::npos && at != 0 && setting[at - 1] != ',')
        at = setting.find(prefix, at + prefix.length());
    if (at != wxString::npos) {
        const size_t start = at + prefix.length();
        const size_t end = setting.find(',', start);
        *path = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
    } else {
        path->clear();
        size_t start = 0;
        for (;;) {
            const size_t end = setting.find(',', start);
            const wxString piece = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
            if (piece.find('|') == wxString::npos) {
                *path = piece;
                break;
            }
            if (end == wxString::npos) break;
            start = end + 1;
        }
    }
    return !path->empty();
}

Result<> SSLState::init() {
    const wxString setting = settings::read(app, settings::SSLClientCert);
    if (!setting.empty()) {
        Result<> loaded = loadClientCertificate(setting);
        if (!loaded) return loaded;
    }
    return loadCA();
}

Result<> SSLState::loadClientCertificate(const wxString& setting) {
    wxString path;
    if (!selectAppropriateSSLClientCert(setting, host, port, &path))
        return Failure(wxString::Format("Invalid SSLClientCert path %s", setting));
    wxLogMessage("Using ClientSSLCert at %s", path);
    int ret = mbedtls_x509_crt_parse_file(&clientCert, path.fn_str());
    if (ret < 0)
        return Failure(wxString::Format("Error -0x%04x loading client certificate when connecting to %s:%d, %s",
                                        static_cast<unsigned>(-ret), host, port, errorText(ret)));
    return loadPrivateKey(path);
}

Result<> SSLState::loadPrivateKey(const wxString& path) {
    Result<> loaded = loadPrivateKeyAsking(&key, path, [&](int ret) {
        return wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                static_cast<unsigned>(-ret), path, host, port, errorText(ret));
    });
    if (loaded) haveClientCert = true;
    return loaded;
}

Result<> SSLState::loadCA() {
    const wxString file = settings::read(app, settings::SSLCAFile);
    if (file.empty())
        return Failure(wxString::Format(
            "You must specify the SSLCAFile in the settings when connecting to %s:%d. In the client right click "
            "USB Servers->Advanced Settings->Certificate Authority File",
            host, port));
    int ret = mbedtls_x509_crt_parse_file(&caChain, file.fn_str());
    if (ret < 0)
        return Failure(wxString::Format(
            "Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check the setting USB "
            "Servers->Advanced Settings->Certificate Authority File",
            static_cast<unsigned>(-ret), host, port, errorText(ret)));
    return {};
}

Failure<> SSLState::failure(const wxString& prefix, int code, const char* what) {
    return Failure(wxString::Format("%sError -0x%04x %s %s:%d, %s", prefix, static_cast<unsigned>(-code), what, host,
                                    port, errorText(code)));
}

Result<> SSLState::connect() {
    Result<> prepared = init();
    if (!prepared) return prepared;
    int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (ret != 0) return failure("", ret, "calling ssl entropy seed when connect to");
    const wxString portText = wxString::Format("%d", port);
    ret = netConnectWithTimeout(ownSocket, host.utf8_str(), portText.utf8_str(), MBEDTLS_NET_PROTO_TCP,
                                kConnectTimeoutMs, wakeFd.get());
    if (ret != 0) return failure("", ret, "calling ssl net connect to");
    net.fd = ownSocket.get();
    sockFd = net.fd;
    // A close that came while the connect was under way finds the socket now.
    if (closing) ::shutdown(net.fd, SHUT_RDWR);
    return handshake("");
}

OwnedFd SSLState::takeSocket() { return std::move(ownSocket); }

bool SSLState::setupPassedInSocket(int socketFd) {
    net.fd = socketFd;
    sockFd = socketFd;
    setNoDelay(socketFd);
    Result<> ready = init();
    if (ready) {
        int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        ready = ret != 0 ? Result<>(failure("Reverse SSL ", ret, "calling ssl entropy seed when connect to"))
                         : handshake("Reverse SSL ");
    }
    if (!ready) {
        wxLogMessage("%s", ready.error());
        std::lock_guard<std::mutex> lock(sessionMutex);
        if (fatalError == 0) fatalError = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
        return false;
    }
    return true;
}

Result<> SSLState::handshake(const wxString& prefix) {
    int ret = mbedtls_net_set_block(&net);
    if (ret != 0) return failure(prefix, ret, "setting ssl blocking when connect to");
    ret = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) return failure(prefix, ret, "setting ssl config defaults when connecting to");
    // The certificate must chain to the configured CA; servers are reached by
    // address or multicast-DNS name, so the name in it is not compared.
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&conf, &caChain, nullptr);
    if (haveClientCert) mbedtls_ssl_conf_own_cert(&conf, &clientCert, &key);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    mbedtls_ssl_conf_read_timeout(&conf, kReadTimeoutMs);

    std::unique_lock<std::mutex> lock(sessionMutex);
    ret = mbedtls_ssl_setup(&ssl, &conf);
    if (ret != 0) {
        fatalError = ret;
        return failure(prefix, ret, "calling ssl setup when connecting to");
    }
    mbedtls_ssl_set_bio(&ssl, this, &SSLState::bioSend, &SSLState::bioRecv, nullptr);
    for (;;) {
        ret = closing ? MBEDTLS_ERR_SSL_CONN_EOF : mbedtls_ssl_handshake(&ssl);
        if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) break;
        lock.unlock();
        WaitResult waited = waitFor(ret == MBEDTLS_ERR_SSL_WANT_READ ? Wait::Read : Wait::Write, kReadTimeoutMs);
        lock.lock();
        if (waited == WaitResult::TimedOut) {
            ret = MBEDTLS_ERR_SSL_TIMEOUT;
            break;
        }
    }
    if (ret != 0) {
        // Reads and writes report this from now on; they never restart the handshake.
        fatalError = ret;
        lastSSLError = ret;
        return failure(prefix, ret, "during SSL handshake when connecting to");
    }
    ready = true;
    return {};
}

SSLState::WaitResult SSLState::waitFor(Wait what, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    short events = what == Wait::Read ? POLLIN : what == Wait::Write ? POLLOUT : (POLLIN | POLLOUT);
    pollfd fds[2] = {{sockFd.load(), events, 0}, {wakeFd.get(), POLLIN, 0}};
    for (;;) {
        if (closing) return WaitResult::Closed;
        int r = poll(fds, 2, remainingMs(limited, deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return WaitResult::TimedOut;
        if (r < 0 || fds[1].revents) return WaitResult::Closed;
        // Errors and hang-ups count as ready: the next call into the library reports them.
        return WaitResult::Ready;
    }
}

void SSLState::wake() {
    if (wakeFd) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd.get(), &one, sizeof one);
    }
}

int SSLState::bioSend(void* ctx, const unsigned char* buf, size_t len) {
    auto* self = static_cast<SSLState*>(ctx);
    ssize_t r = ::send(self->net.fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    self->socketErrno = errno;
    return errno == EPIPE || errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
}

int SSLState::bioRecv(void* ctx, unsigned char* buf, size_t len) {
    auto* self = static_cast<SSLState*>(ctx);
    ssize_t r = ::recv(self->net.fd, buf, len, MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
    self->socketErrno = errno;
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
}

void SSLState::recordFatal(int code) {
    fatalError = code;
    lastSSLError = code;
}

int SSLState::failWithErrno(int code) {
    lastSSLError = code;
    // The framing tells a reset or an interrupted socket from other failures by
    // errno; a failure of the TLS layer itself must not look like EAGAIN.
    errno = socketErrno != 0 ? socketErrno : EPROTO;
    return code;
}

namespace {
bool isEndOfStream(int code) {
    return code == 0 || code == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || code == MBEDTLS_ERR_SSL_CONN_EOF;
}
}  // namespace

int SSLState::read(void* buffer, int n) {
    if (n <= 0) return 0;
    std::unique_lock<std::mutex> lock(sessionMutex);
    for (;;) {
        if (closing) return 0;
        if (fatalError != 0) return isEndOfStream(fatalError) ? 0 : failWithErrno(fatalError);
        if (!ready) return failWithErrno(MBEDTLS_ERR_SSL_BAD_INPUT_DATA);
        socketErrno = 0;
        int ret = mbedtls_ssl_read(&ssl, static_cast<unsigned char*>(buffer), static_cast<size_t>(n));
        if (ret > 0) return ret;
        if (isEndOfStream(ret)) {
            // The peer's orderly end (close notification or end of stream) is the
            // end of the link, not an error.
            recordFatal(ret == 0 ? MBEDTLS_ERR_SSL_CONN_EOF : ret);
            return 0;
        }
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE || ret == MBEDTLS_ERR_SSL_TIMEOUT) {
            lock.unlock();
            waitFor(ret == MBEDTLS_ERR_SSL_WANT_WRITE ? Wait::Either : Wait::Read, kReadTimeoutMs);
            lock.lock();
            continue;
        }
        recordFatal(ret);
        if (closing) return 0;
        return failWithErrno(ret);
    }
}

int SSLState::write(const void* buffer, int n) {
    if (n <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::unique_lock<std::mutex> lock(sessionMutex);
    for (;;) {
        if (closing) return 0;
        if (fatalError != 0) return failWithErrno(fatalError);
        if (!ready) return failWithErrno(MBEDTLS_ERR_SSL_BAD_INPUT_DATA);
        // The library keeps one output buffer and, when it is not empty, a write
        // call only flushes it. The read side and close() can flush it too (an
        // alert goes out behind our record), so who owns the bytes in it is
        // tracked here: a record of ours that someone else flushed is done, and
        // someone else's bytes are flushed before ours are written.
        if (writePending && ssl.out_left == 0) {
            writePending = false;
            return pendingLength;
        }
        const bool othersOutput = !writePending && ssl.out_left != 0;
        int chunk = pendingLength;
        if (!writePending) {
            int maxRecord = mbedtls_ssl_get_max_out_record_payload(&ssl);
            chunk = maxRecord > 0 ? std::min(n, maxRecord) : n;
        }
        socketErrno = 0;
        int ret = mbedtls_ssl_write(&ssl, bytes, static_cast<size_t>(chunk));
        if (ret >= 0) {
            if (othersOutput) continue;
            writePending = false;
            return ret;
        }
        if (ret == MBEDTLS_ERR_SSL_WANT_WRITE || ret == MBEDTLS_ERR_SSL_WANT_READ) {
            if (ret == MBEDTLS_ERR_SSL_WANT_WRITE && !othersOutput) {
                writePending = true;
                pendingLength = chunk;
            }
            lock.unlock();
            waitFor(ret == MBEDTLS_ERR_SSL_WANT_WRITE ? Wait::Write : Wait::Read, -1);
            lock.lock();
            continue;
        }
        recordFatal(ret);
        if (closing) return 0;
        return failWithErrno(ret);
    }
}

void SSLState::close() {
    closing = true;
    wake();
    {
        std::unique_lock<std::mutex> lock(sessionMutex);
        if (ready && fatalError == 0) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseNotifyLimitMs);
            for (;;) {
                const bool flushOnly = ssl.out_left != 0;
                int ret = mbedtls_ssl_close_notify(&ssl);
                if (ret == 0 && flushOnly) continue;  // that call only emptied the output buffer
                if (ret != MBEDTLS_ERR_SSL_WANT_READ && ret != MBEDTLS_ERR_SSL_WANT_WRITE) break;
                lock.unlock();
                pollfd p{sockFd.load(), POLLOUT, 0};
                int r = poll(&p, 1, remainingMs(true, deadline));
                lock.lock();
                if (r <= 0 && !(r < 0 && errno == EINTR)) break;
            }
        }
    }
    const int fd = sockFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

wxString SSLState::peerCertificateInfo() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!ready) return wxString();
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl);
    if (peer == nullptr) return wxString();
    char text[1024] = {};
    int ret = mbedtls_x509_crt_info(text, sizeof text, "", peer);
    if (ret < 0) return wxString::Format("Error %d getting peer certificate details", ret);
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return wxString(text, wxConvLibc);
}
