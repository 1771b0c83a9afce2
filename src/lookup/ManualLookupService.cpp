/*
 * Turns the stored server list into TCPTransport objects and passes them to serverFound. Each pass
 * reads the setting afresh, so an edited list takes effect at the next pass. The first pass comes
 * from a helper thread that waits out the delay and posts an event, whose handler calls start. The
 * add and remove handlers edit the same setting.
 */
#include "ManualLookupService.h"

#include <wx/tokenzr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Application.h"
#include "EventBus.h"
#include "Globals.h"
#include "LookupOptions.h"
#include "Settings.h"
#include "Payloads.h"
#include "ServerList.h"
#include "TCPTransport.h"

namespace {

// The whole text as a base-10 number: leading blanks and a sign are
// accepted, anything after the digits is not.
std::optional<long> wholeNumber(const wxString& text) {
    const std::string s = text.ToStdString(wxConvUTF8);
    if (s.empty()) return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    // strtol accepts a lone sign or blanks as "0" only when digits follow.
    bool digit = false;
    for (const char* p = s.c_str(); p != end; ++p) digit = digit || (*p >= '0' && *p <= '9');
    if (!digit) return std::nullopt;
    return value;
}

using serverlist::entriesOf;

wxString entryTextOf(const HostPortPayload& server) {
    // Adding and removing both build their text here, so a removal looks for the same spelling
    // that the addition stored.
    return hostNameLowerCase(server.host + ":" + wxString::Format("%u", server.port));
}

}  // namespace

ManualLookupService::ManualLookupService(Application* app, std::chrono::milliseconds startDelay)
    : LookupService(app, lookupnames::kManual, "Manually specify servers") {
    bindings.bind(EventId::AddManualHub, &ManualLookupService::handleAddManualHub, this);
    bindings.bind(EventId::ManualLookupDelayedStart, &ManualLookupService::handleDelayedStart, this);
    bindings.bind(EventId::RemoveManualHub, &ManualLookupService::handleRemoveManualHub, this);
    // The thread starts last, when the handler for its event is bound. Launching it in the body
    // also matters because the mutex, condition variable and flag it uses are declared after
    // delayedStart and so are constructed later than it.
    delayedStart = std::thread(&ManualLookupService::delayedStartThreadRoutine, this, startDelay);
}

ManualLookupService::~ManualLookupService() {
    {
        // Setting the flag under the mutex keeps the change from slipping in between the waiter's
        // check and its sleep. The lock is released before the join, because the waiter needs it
        // to wake up.
        std::lock_guard<std::mutex> lock(delayMutex);
        cancelled = true;
    }
    delayCancelled.notify_all();
    if (delayedStart.joinable()) delayedStart.join();
}

void ManualLookupService::delayedStartThreadRoutine(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(delayMutex);
    // wait_for returns the flag: true means cancelled, false means the delay ran out. The flag is
    // checked before sleeping too, so a cancellation that comes before the wait begins is not
    // lost.
    if (delayCancelled.wait_for(lock, delay, [this] { return cancelled; })) return;
    bus::post(EventId::ManualLookupDelayedStart);
}

void ManualLookupService::handleDelayedStart(wxThreadEvent& event) {
    event.Skip();
    start();
}

std::optional<ManualLookupService::Entry> ManualLookupService::parseEntry(const wxString& entry) {
    if (isZelvioId(entry)) return std::nullopt;
    // Searching from the end lets the host hold colons itself: "a:b:7573" gives host "a:b" and
    // port 7573.
    const size_t colon = entry.rfind(':');
    if (colon == wxString::npos || colon == 0) return std::nullopt;
    const auto port = wholeNumber(entry.substr(colon + 1));
    // long can be wider than int, so the range is checked before the cast below could change the
    // value.
    if (!port || *port < INT_MIN || *port > INT_MAX) return std::nullopt;
    return Entry{entry.substr(0, colon), static_cast<int>(*port)};
}

bool ManualLookupService::isNumberInCommaList(long number, const wxString& list) {
    for (const wxString& item : entriesOf(list)) {
        // An item that is not a number is passed over and does not end the search. With "x,7574",
        // port 7574 is still found.
        const auto value = wholeNumber(item);
        if (value && *value == number) return true;
    }
    return false;
}

void ManualLookupService::reportServer(const wxString& host, int port, const wxString& entryText) {
    // The TLS ports are read for each server reported, so a changed setting applies to the next
    // report without a restart.
    const wxString tlsPorts = settings::read(application, settings::SSLPort);
    const bool secure = isNumberInCommaList(port, tlsPorts);
    serverFound(std::make_unique<TCPTransport>(OwnedFd(), application, unbracketedHost(host), port, secure),
                entryText);
}

void ManualLookupService::lookupManualHubs() {
    const wxString list = settings::read(application, settings::ManualHubs);
    for (const wxString& entry : entriesOf(list)) {
        // An entry that does not parse is skipped but stays in the stored list.
        if (auto server = parseEntry(entry)) reportServer(server->host, server->port, entry);
    }
}

void ManualLookupService::handleAddManualHub(wxThreadEvent& event) {
    event.Skip();
    auto server = bus::payloadIf<HostPortPayload>(event);
    if (!server) return;
    const wxString entryText = entryTextOf(*server);
    const auto list = serverlist::withEntryAdded(settings::read(application, settings::ManualHubs), entryText);
    // When no new list comes back, nothing is stored and no connection is tried.
    if (!list) return;
    settings::write(application, settings::ManualHubs, *list);
    reportServer(server->host, static_cast<int>(server->port), entryText);
}

void ManualLookupService::handleRemoveManualHub(wxThreadEvent& event) {
    event.Skip();
    auto server = bus::payloadIf<HostPortPayload>(event);
    if (!server) return;
    const wxString entryText = entryTextOf(*server);
    const auto list = serverlist::withEntryRemoved(settings::read(application, settings::ManualHubs), entryText);
    if (list) settings::write(application, settings::ManualHubs, *list);
}
