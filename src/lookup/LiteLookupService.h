#pragma once
// Auto-find: finds USB servers on the local network by DNS service discovery
// over multicast DNS, with its own small querier on plain UDP sockets.
//
// While started it runs query cycles on its worker: one PTR question for
// `serviceType` + ".local." on every IPv4 interface (127.0.0.1 excepted, at
// most 32), then it reads answers until lookupTimeout one-second waits have
// passed without any, and hands every accepted service instance over as a
// TCPTransport that still has to connect. A cycle runs after start and after
// every refresh.

#include <atomic>
#include <cstdint>
#include <string>

#include "LookupOptions.h"
#include "MdnsMessage.h"
#include "OwnedFd.h"
#include "ThreadedLookupService.h"

class LiteLookupService : public ThreadedLookupService {
public:
    // Starts at once when settings::AutoFind is on.
    LiteLookupService(Application* app, const wxString& name, const wxString& description,
                      const wxString& serviceType, LookupOptions options);
    ~LiteLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override;

    void handleSearchProgressRequest(wxThreadEvent& event);

    uint8_t getLookupTimeout() const { return lookupTimeout; }
    // serviceType + ".local."
    const std::string& queryName() const;

    // Set while the searching text is to be shown by the next cycle; shared by
    // every instance of the process.
    static std::atomic<bool> searchProgressPending;

    // The maximum number of sockets, one per IPv4 interface address.
    static constexpr size_t kMaxSockets = 32;

private:
    void startLookupThread();
    void lookupThreadRoutine();
    // Reads one datagram's service instances and hands over the accepted ones.
    void handleAnswer(const uint8_t* data, size_t size, const std::string& interfaceName);

    wxString serviceType;
    const std::string query;
    uint8_t lookupTimeout;
    LookupOptions options;
};
