#pragma once
// The finder of servers reached through the rendezvous service ("Zelvio
// Lookup"). Its servers are the rendezvous addresses (Base58 id, "-", Base58
// PIN) in settings::ManualHubs. Every pass of its refresh thread starts one
// rendezvous attempt for each listed server that is not connected; a punched
// path becomes a ZelvioTransport, reported like any found server.
//
// It also owns this client's own rendezvous id and PIN, and outlives every
// attempt it started. PINs are credentials: they are never written to the
// log (addresses are logged by their id alone).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "LookupService.h"
#include "Rendezvous.h"
#include "RoutineThreads.h"
#include "Settings.h"

class ZelvioLookupService : public LookupService, public RendezvousOwner {
public:
    static constexpr const char* kName = "Zelvio Lookup";
    static constexpr std::chrono::milliseconds kFirstPass{1000};
    static constexpr std::chrono::milliseconds kPassPause{9000};

    // Whether a connection reports the rendezvous service available and
    // enabled with this id (any thread).
    using ConnectedCheck = std::function<bool(const rendezvous::Id& id)>;

    // Reads the service's host and port, binds its events, loads (or makes) the own id and PIN and starts the refresh
    // thread. Main thread.
    ZelvioLookupService(Application* app, ConnectedCheck isConnected, std::chrono::milliseconds firstPass = kFirstPass,
                        std::chrono::milliseconds passPause = kPassPause);
    // Stops the refresh thread and waits for every attempt to end.
    ~ZelvioLookupService() override;

    void unbindEvents() override;
    void start() override;
    void stop() override;
    void refresh() override {}

    void handleAddZelvioAddress(wxThreadEvent& event);
    void handleRemoveZelvioAddress(wxThreadEvent& event);
    void handleRendezvousConnectionAvailable(wxThreadEvent& event);

    // Reads the own id and PIN from the settings; an empty or undecodable
    // value is replaced by a new random one, written back. False when no
    // random value could be had (logged): the service then makes no attempts.
    bool loadZelvioId();
    // 16 bytes from the kernel's UUID generator; false (logged) when it cannot be read.
    static bool getUUID(rendezvous::Id* id);
    bool hasIdentity() const { return identityValid.load(); }
    bool isRunning() const { return refreshStop.load() == 0 && refreshThread.joinable(); }
    int runningAttempts();
    // Passes of the refresh thread over the server list ended so far (tests).
    unsigned long passesDone() const { return passes.load(); }

    // --- RendezvousOwner --------------------------------------------------
    std::string serviceHost() override { return host; }
    std::string servicePort() override { return port; }
    rendezvous::Id ownId() override;
    rendezvous::Pin ownPin() override;
    bool stopRequested() override { return refreshStop.load() != 0; }
    void rendezvousLog(const std::string& text) override;
    void wrongPin(const rendezvous::Id& peerId, const rendezvous::Pin& peerPin) override;
    void connectionAvailable(OwnedFd socket, const rendezvous::PeerRecord& record, const std::string& peerText,
                             uint8_t role) override;
    void attemptStarted() override;
    void attemptEnded() override;

private:
    void startRefreshThread();
    void refreshThreadRoutine();
    // Refresh thread, without a service host: says once per start and per
    // change of `list` that its rendezvous addresses are not asked for.
    void noteListWithoutService(const wxString& list);
    // Sleeps up to `limit` in half-second steps; false when stopped meanwhile.
    bool pause(std::chrono::milliseconds limit);
    // 4 random bytes, not all zero; false when the generator fails.
    bool newPin(rendezvous::Pin* pin);
    // The value of `setting`, or a new one from `make` written back (logging
    // `undecodable` first when the stored text does not decode); false, with
    // `unavailable` logged, when no value could be had.
    template <std::size_t N>
    bool loadOrMake(const settings::Setting<settings::Type::Text>& setting, const char* undecodable,
                    const char* unavailable, const std::function<bool(std::array<uint8_t, N>*)>& make,
                    std::array<uint8_t, N>* value);

    ConnectedCheck isConnected;
    std::chrono::milliseconds firstPass;
    std::chrono::milliseconds passPause;
    std::string host;
    std::string port;
    // The list last reported as having addresses nobody asks for (refresh thread).
    wxString listWithoutService;

    std::mutex identityMutex;
    rendezvous::Id id{};
    rendezvous::Pin pin{};
    std::atomic<bool> identityValid{false};


    std::thread refreshThread;
    std::atomic<uint8_t> refreshStop{1};
    std::atomic<unsigned long> passes{0};
    std::mutex stopMutex;
    std::condition_variable stopWake;

    std::mutex attemptMutex;
    int attempts = 0;
    // The attempts use this object until they end: the
    // destructor joins them. Declared last, so it goes first.
    RoutineThreads attemptThreads;
};
