#pragma once
// Reverse-connection listeners: servers that cannot be reached from here
// open the TCP connection themselves. While started, a listener thread
// accepts them on the configured port (IPv6 dual-stack where it can) and
// hands each one over as a TCPTransport on the accepted socket, named by the
// peer's address.
//
// ReverseLookupService ("Reverse") takes plain links, SSLReverseLookupService
// ("SSLReverse") TLS links: for those the client side of the handshake runs
// on a thread of its own per connection, so a silent peer holds up only
// itself. Transient accept failures (an aborted connection, no descriptors
// left) are logged and the listener goes on; stop returns within about a
// second, handshakes under way included.

#include <list>
#include <mutex>
#include <thread>

#include "LookupOptions.h"
#include "OwnedFd.h"
#include "Settings.h"
#include "ThreadedLookupService.h"

class ReverseLookupService : public ThreadedLookupService {
public:
    // What tells the two listeners apart: names, settings, TLS, log texts.
    struct Variant {
        const char* name;
        const char* description;
        const settings::Setting<settings::Type::Bool>* switchSetting;
        const settings::Setting<settings::Type::Int>* portSetting;
        bool secure;
        const char* resolveFailed;
        const char* noListeningSocket;
        const char* listening;
        const char* waitFailed;
        const char* acceptFailed;
        const char* peerUnreadable;
        const char* noDelayFailed;
        const char* stopped;
    };
    static const Variant kPlain;
    static const Variant kTLS;

    // At most this many TLS handshakes run at once; further peers are turned away.
    static constexpr size_t kMaxPendingHandshakes = 16;

    ReverseLookupService(Application* app, LookupOptions options);
    ~ReverseLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override {}

    // The switch setting of this listener (settings::ReverseLookup or the TLS one).
    bool switchedOn() const;

    // The name a peer is known by: its numeric address in upper case, an
    // IPv4 peer of the dual-stack socket by its dotted address.
    static wxString peerHostName(const wxString& numericHost);

protected:
    ReverseLookupService(Application* app, LookupOptions options, const Variant& variant);

private:
    struct Handshake {
        int fd;  // the socket its thread owns, for waking it
        bool done = false;
        std::thread thread;
    };

    void lookupThreadRoutine();
    // The listening socket, or none (logged).
    OwnedFd setupTCPServer();
    void serveSockets(int listenFd);
    void takeConnection(OwnedFd socket, const wxString& host, int port);
    void handshakeThreadRoutine(Handshake* handshake, OwnedFd socket, wxString host, int port);
    // Joins the handshakes that have ended; with `all`, first ends the others
    // by shutting their sockets down.
    void reapHandshakes(bool all);

    const Variant& variant;
    LookupOptions options;
    std::mutex handshakeMutex;
    std::list<Handshake> handshakes;  // listener thread only, `done` under handshakeMutex
};

class SSLReverseLookupService : public ReverseLookupService {
public:
    SSLReverseLookupService(Application* app, LookupOptions options)
        : ReverseLookupService(app, options, kTLS) {}
};
