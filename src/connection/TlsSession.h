#pragma once
// The client side of TLS for every link to a server: over a TCP socket
// (SSLState), and over the reliable-UDP packets of a rendezvous link. The
// session reads the certificates the settings name (the client certificate
// chosen per server, its key, asking for the key's password when it is
// protected, and the CA), runs the handshake as client, and carries the
// connection's reads and writes.
//
// It reaches the bytes under it only through a TlsLink, which never blocks:
// the session waits for the link outside its mutex, so a writer stuck on a
// full link never keeps the reader from draining the other direction, and
// close() wakes every wait. OpenSSL's session objects take one call at a
// time, so every call into them runs under the session mutex; the receive
// and send threads take turns record by record.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Result.h"

class Application;

// The byte stream under a TLS session. Calls never block.
class TlsLink {
public:
    // Results of receive and transmit besides a count of bytes.
    static constexpr long kWouldBlock = -1000000;
    enum class Wait { Ready, TimedOut, Closed };

    virtual ~TlsLink() = default;
    // Bytes read (>0), 0 at the end of the stream, kWouldBlock, or -errno.
    virtual long receive(uint8_t* buffer, size_t n) = 0;
    // Bytes taken (>0), kWouldBlock, or -errno. `more`: further records
    // follow at once.
    virtual long transmit(const uint8_t* data, size_t n, bool more) = 0;
    // Waits until receive (or transmit) can make progress, the link is woken
    // or `timeoutMs` passes (-1: no limit).
    virtual Wait wait(bool forReading, int timeoutMs) = 0;
    // Makes every wait, now and later, return Closed.
    virtual void wake() = 0;
};

// How the texts of a session name the server, as each kind of link words them.
struct TlsPeerName {
    enum class Kind { Outgoing, Reverse, Rendezvous };
    Kind kind = Kind::Outgoing;
    wxString host;
    int port = 0;

    // "to host:port", or "via Zelvio".
    wxString where() const;
    // The text of a failed step after the certificates: the step's words
    // ("during SSL handshake when connecting") with the code and the
    // library's description, prefixed as the kind of link does.
    wxString stepFailure(const char* step, int code, const wxString& description) const;
};

// A TLS failure: the number (negative: the library's error code, or -errno
// for a failure of the link) and the library's description of it.
struct TlsError {
    int code = 0;
    wxString text;
};

class TlsSession {
public:
    // How long one wait for the peer may last during a handshake over a socket.
    static constexpr int kHandshakeWaitMs = 5000;
    // How long close() tries to get the close notification out.
    static constexpr int kCloseNotifyLimitMs = 1000;
    // The library's receive buffer, which it fills from the link as far as
    // it can: several full records.
    static constexpr size_t kReadAheadBuffer = 4 * (SSL3_RT_MAX_PLAIN_LENGTH + SSL3_RT_MAX_ENCRYPTED_OVERHEAD);
    // The steps of the set-up, as the failure texts word them.
    static constexpr const char* kStepConfigure = "setting ssl config defaults when connecting";
    static constexpr const char* kStepSetup = "calling ssl setup when connecting";
    static constexpr const char* kStepHandshake = "during SSL handshake when connecting";

    // `link` carries the session's bytes; it must outlive the session.
    TlsSession(Application* app, TlsPeerName name, TlsLink* link);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Reads the client certificate, its key and the CA the settings name. May
    // ask the user for the key's password (on this thread, waiting for the
    // main thread).
    Result<> init();
    // Runs the handshake as client; init() first. Each wait for the peer may
    // last `waitLimitMs` (-1: until the link ends or is closed). A failure
    // leaves the session refusing every read and write without touching the
    // library.
    Result<> handshake(int waitLimitMs);

    // Receive thread: >0 bytes read, 0 end of stream or closing, <0 the TLS
    // error (also kept in lastError()); errno is the link's error, or EPROTO
    // for a failure of the TLS layer itself.
    int read(void* buffer, int n);
    // Send thread: writes all n bytes in full records; n, 0 when closing, <0
    // error. `more`: more data follows at once (the link may hold the last
    // record back for it).
    int write(const void* buffer, int n, bool more = false);

    // Close thread: sets the closing flag, sends the close notification
    // (bounded in time, between the writer's records) and wakes every wait.
    // Safe while the other threads are inside read or write.
    void close();

    // The server's certificate as one line of text; empty when there is none.
    wxString peerCertificateInfo();

    int lastError() const { return lastSSLError.load(); }
    // What ended the session, for the record of the read or write that met
    // it: the call that failed, SSL_get_error's kind and the library's queued
    // errors in its own words ("TLS read failed: SSL_ERROR_SSL,
    // error:0A000119:SSL routines::decryption failed or bad record mac"), or
    // the text of a set-up that failed. Empty while the session is sound.
    wxString lastFailure() const;
    bool isClosing() const { return closing.load(); }
    bool isReady() const { return ready.load(); }
    // Marks the session as failed before any handshake (a set-up that could
    // not run): reads and writes report `code`; `why` says what failed.
    void refuse(int code, const wxString& why = wxString());
    // A link a server opened towards us words its handshake texts so.
    void setPeerKind(TlsPeerName::Kind kind) { name.kind = kind; }

    // How long one prompt for the key's password waits for the user.
    void setKeyPasswordLimit(std::chrono::milliseconds limit) { keyPasswordLimit = limit; }

    // Pure choice of the client certificate path for `host`:`port` from the
    // SSLClientCert setting: the entry "host:port|path" of that server (at the
    // start of the setting or after a ","), else the first piece between
    // commas without a "|"; false when that gives no path.
    static bool selectClientCertificate(const wxString& setting, const wxString& host, int port, wxString* path);

private:
    struct Loaded;
    Result<> loadClientCertificate(const wxString& setting);
    Result<> loadCA();
    Failure<> stepFailure(const char* step, const TlsError& error);
    // The failure of the last call into the session whose result was `ret`;
    // `account`, when given, gets SSL_get_error's kind and every queued error.
    TlsError sessionError(int ret, wxString* account = nullptr);
    void fail(int code, const wxString& why = wxString());
    int failWithErrno(int code);
    // A read or write (`operation`) whose call returned `ret` failed: the
    // session's end.
    int failed(int ret, const char* operation);
    void keepFailure(const wxString& text);

    // fatalError of a link the peer ended in order.
    static constexpr int kEnded = 1;

    Application* app;
    TlsPeerName name;
    TlsLink* link;
    std::chrono::milliseconds keyPasswordLimit;
    std::unique_ptr<Loaded> loaded;

    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO_METHOD* bioMethod = nullptr;

    std::mutex sessionMutex;
    // Set by the BIO for the record being written: more of the same write follows.
    bool moreFollows = false;
    // The errno of the link's last failure inside a call into the library.
    int linkErrno = 0;
    // Fatal error of the session: later calls report it without touching the library.
    int fatalError = 0;
    // The writer's record is in the library's buffer, not yet all on the link.
    bool writePending = false;

    mutable std::mutex failureMutex;
    wxString failure;

    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};
    std::atomic<int> lastSSLError{0};

    friend struct TlsBio;
};

// Parses every certificate of a PEM or DER file's bytes, in order. For tests
// and the session's own use.
Result<std::vector<X509*>, TlsError> parseCertificates(const std::vector<uint8_t>& bytes);
