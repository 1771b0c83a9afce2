#pragma once
// What the rendezvous tests share: a namespace whose loopback carries the
// extra addresses the client registers from (127.0.0.2, 127.0.0.3) and the
// one the simulated server peer uses (127.0.0.9), and an attempt owner that
// records what an attempt reports.


#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "LookupFixtures.h"
#include "Rendezvous.h"
#include "RoutineThreads.h"
#include "SimulatedRendezvous.h"

namespace rendezvoustest {

class InRendezvousNamespace : public lookuptest::InNamespace {
protected:
    void SetUp() override {
        InNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* address : {"127.0.0.2/8", "127.0.0.3/8", "127.0.0.9/8"})
            ASSERT_EQ(netns::run(ns->exec({"ip", "addr", "add", address, "dev", "lo"})), 0);
    }
};

// A simulated service and a server peer that has logged in with it.
struct SimulatedPair {
    explicit SimulatedPair(simrv::RendezvousService::Options serviceOptions = {})
        : service(std::move(serviceOptions)) {}
    // Starts the service, then the peer with `peerOptions` (its service port
    // filled in); true once the peer has logged in.
    bool start(simrv::ServerPeer::Options peerOptions = {}) {
        if (!service.start()) return false;
        options = std::move(peerOptions);
        options.servicePort = service.port();
        server = std::make_unique<simrv::ServerPeer>(options);
        // A loaded machine may take its time; the limit only bounds a failure.
        return server->start() &&
               service.waitFor([&] { return service.logins().size() == 1 || !server->failure().empty(); },
                               std::chrono::seconds(30)) &&
               service.logins().size() == 1;
    }
    simrv::RendezvousService service;
    simrv::ServerPeer::Options options;
    std::unique_ptr<simrv::ServerPeer> server;
};

// The path an attempt handed over.
struct Handed {
    OwnedFd socket;
    rendezvous::PeerRecord record;
    std::string text;
    uint8_t role = 0;
};

class RecordingOwner : public RendezvousOwner {
public:
    RecordingOwner(uint16_t servicePort, rendezvous::Id id, rendezvous::Pin pin)
        : port(std::to_string(servicePort)), id(id), pin(pin) {}
    ~RecordingOwner() override {
        stop = true;
        attempts.joinAll();
    }

    // Starts one attempt for the peer on a thread of its own, as the lookup does.
    void attempt(const rendezvous::Id& peerId, const rendezvous::Pin& peerPin) {
        started = std::chrono::steady_clock::now();
        auto peer = std::make_unique<RendezvousPeer>();
        peer->owner = this;
        peer->peerId = peerId;
        peer->peerPin = peerPin;
        attemptStarted();
        attempts.start([peer = std::move(peer)]() mutable { rendezvous_peerThread(std::move(peer)); });
    }
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
    // Takes the handed-over path (the caller owns its socket).
    // What the attempts logged and how far the service got, for a failure message.
    std::string story(simrv::RendezvousService& service) {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out = "logins " + std::to_string(service.logins().size()) + ", connect requests " +
                          std::to_string(service.connectRequests()) + ", login answers";
        for (uint8_t s : loginStatuses) {
            out += ' ';
            out += std::to_string(s);
        }
        for (const std::string& l : logs) {
            out += "\n  ";
            out += l;
        }
        return out;
    }
    Handed take() {
        std::lock_guard<std::mutex> lock(mutex);
        Handed h = std::move(*handed);
        handed.reset();
        return h;
    }

    std::string serviceHost() override { return "127.0.0.1"; }
    std::string servicePort() override { return port; }
    rendezvous::Id ownId() override { return id; }
    rendezvous::Pin ownPin() override { return pin; }
    bool stopRequested() override { return stop.load(); }
    void rendezvousLog(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        logs.push_back(text);
    }
    void wrongPin(const rendezvous::Id& peerId, const rendezvous::Pin& peerPin) override {
        std::lock_guard<std::mutex> lock(mutex);
        wrongPins.emplace_back(peerId, peerPin);
        changed.notify_all();
    }
    void connectionAvailable(OwnedFd socket, const rendezvous::PeerRecord& record, const std::string& text,
                             uint8_t role) override {
        std::lock_guard<std::mutex> lock(mutex);
        handed = Handed{std::move(socket), record, text, role};
        ++handedCount;
        changed.notify_all();
    }
    void loginResult(const std::array<uint8_t, 4>&, uint8_t status) override {
        std::lock_guard<std::mutex> lock(mutex);
        loginStatuses.push_back(status);
        logs.push_back("login answered " + std::to_string(status) + " after " + sinceStart());
    }
    void attemptStarted() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    void attemptEnded() override {
        std::lock_guard<std::mutex> lock(mutex);
        logs.push_back("attempt ended after " + sinceStart());
        --running;
        changed.notify_all();
    }

    std::string sinceStart() const {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count()) +
               " ms";
    }

    std::chrono::steady_clock::time_point started;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int handedCount = 0;
    std::optional<Handed> handed;
    std::vector<std::pair<rendezvous::Id, rendezvous::Pin>> wrongPins;
    std::vector<uint8_t> loginStatuses;
    std::vector<std::string> logs;

private:
    std::string port;
    rendezvous::Id id;
    rendezvous::Pin pin;
    RoutineThreads attempts;
};

inline rendezvous::Id clientId() {
    return {0xc1, 0x1e, 0x47, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
}
inline rendezvous::Pin clientPin() { return {0x12, 0x34, 0x56, 0x78}; }

}  // namespace rendezvoustest
