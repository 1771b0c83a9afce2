#pragma once
// The servers the user lists by host and port in settings::ManualHubs.
//
// One second after its creation, and at every refresh, it hands every listed
// server over as a TCPTransport that still has to connect (the connection
// manager drops those already connected, so an unreachable server is tried
// again at the next refresh). AddManualHub stores a new entry and connects to
// it at once; RemoveManualHub takes entries off the list (the manager closes
// the connection on the same event). Everything runs on the main thread
// except the delayed start, which only waits and posts.

#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "LookupService.h"

class ManualLookupService : public LookupService {
public:
    static constexpr std::chrono::milliseconds kStartDelay{1000};

    explicit ManualLookupService(Application* app, std::chrono::milliseconds startDelay = kStartDelay);
    // Cancels a delayed start that has not fired yet.
    ~ManualLookupService() override;

    // start and refresh report every listed server; there is nothing to stop.
    void start() override { lookupManualHubs(); }
    void stop() override {}
    void refresh() override { lookupManualHubs(); }

    void handleAddManualHub(wxThreadEvent& event);
    void handleRemoveManualHub(wxThreadEvent& event);
    void handleDelayedStart(wxThreadEvent& event);

    // One server of the list: the host is everything before the last ":" and
    // the port the text after it, which must be a whole base-10 number
    // (leading blanks and a sign allowed). Nothing for rendezvous addresses,
    // entries without a host or a port, and everything else.
    struct Entry {
        wxString host;
        int port = 0;
    };
    static std::optional<Entry> parseEntry(const wxString& entry);
    // True when one ","-separated item of `list` is a whole base-10 number equal to `number`.
    static bool isNumberInCommaList(long number, const wxString& list);

private:
    void lookupManualHubs();
    // Creates the transport (TLS when the port is listed in settings::SSLPort)
    // and reports it under `entryText`.
    void reportServer(const wxString& host, int port, const wxString& entryText);
    void delayedStartThreadRoutine(std::chrono::milliseconds delay);

    std::thread delayedStart;
    std::mutex delayMutex;
    std::condition_variable delayCancelled;
    bool cancelled = false;
};
