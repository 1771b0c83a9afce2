/*
 * Runs a refresh thread that walks the stored server list and starts rendezvous attempts for
 * addresses that are not connected. Attempts run on threads of their own and call back through the
 * RendezvousOwner methods. A wrong PIN or an opened path is posted to the event bus, and the
 * handlers bound in the constructor then edit the list or build a transport. refreshStop tells
 * both the refresh thread and the attempts to end, but stop joins only the refresh thread; the
 * attempts are joined in the destructor.
 */
#include "ZelvioLookupService.h"

#include <netdb.h>
#include <unistd.h>

#include <wx/log.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Application.h"
#include "Base58.h"
#include "EventBus.h"
#include "Globals.h"
#include "LocaleText.h"
#include "Payloads.h"
#include "ServerList.h"
#include "Settings.h"
#include "ZelvioTransport.h"

namespace {

// The copy has no bound of its own: it relies on base58Decode returning no more than the N bytes
// asked for.
template <std::size_t N>
std::optional<std::array<uint8_t, N>> decodeFixed(const wxString& text) {
    const auto bytes = base58Decode(text, N);
    if (!bytes) return std::nullopt;
    std::array<uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

ZelvioLookupService::ZelvioLookupService(Application* app, ConnectedCheck connected,
                                         std::chrono::milliseconds firstPassDelay, std::chrono::milliseconds pause)
    : LookupService(app, kName, "Easily finds USB servers wherever they are"),
      isConnected(std::move(connected)),
      firstPass(firstPassDelay),
      passPause(pause) {
    // Host and port are read only here, so start does not pick up a changed setting; that takes a
    // new service object.
    host = std::string(settings::read(application, settings::ZelvioHostname).utf8_str());
    port = std::string(settings::read(application, settings::ZelvioPort).utf8_str());
    bindings.bind(EventId::AddZelvioAddress, &ZelvioLookupService::handleAddZelvioAddress, this);
    bindings.bind(EventId::RemoveZelvioAddress, &ZelvioLookupService::handleRemoveZelvioAddress, this);
    bindings.bind(EventId::RendezvousConnectionAvailable, &ZelvioLookupService::handleRendezvousConnectionAvailable,
                  this);
    // The identity comes before the thread, because a pass without a valid one asks for nobody.
    loadZelvioId();
    startRefreshThread();
}

ZelvioLookupService::~ZelvioLookupService() {
    // The order matters: once the refresh thread is joined no new attempt can start, so joinAll
    // waits for a fixed set. The PIN is wiped last, as a running attempt may still ask for it
    // through ownPin.
    stop();
    attemptThreads.joinAll();
    OPENSSL_cleanse(pin.data(), pin.size());
}

void ZelvioLookupService::unbindEvents() {
    stop();
    LookupService::unbindEvents();
}

void ZelvioLookupService::start() {
    if (isRunning()) return;
    // Read again on each start, so an id or PIN changed in the settings while stopped takes
    // effect.
    loadZelvioId();
    startRefreshThread();
}

void ZelvioLookupService::stop() {
    {
        // Set under the pause's lock: set between the pause's look at the
        // flag and its wait, the wake-up would be lost and the thread sleep
        // out the whole pause.
        std::lock_guard<std::mutex> lock(stopMutex);
        // The old value tells whether there is anything to stop; a second call, or one before the
        // first start, returns at once.
        if (refreshStop.exchange(1) != 0) return;
    }
    stopWake.notify_all();
    // Joined after the lock is released, since the thread needs stopMutex to come out of its
    // pause.
    if (refreshThread.joinable()) refreshThread.join();
}

bool ZelvioLookupService::pause(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(stopMutex);
    // One wait covers the whole limit. The predicate's last value is returned, so a full sleep
    // gives true here and a stop gives false, at once if the flag was already set.
    return !stopWake.wait_for(lock, limit, [&] { return refreshStop.load() != 0; });
}

int ZelvioLookupService::runningAttempts() {
    std::lock_guard<std::mutex> lock(attemptMutex);
    return attempts;
}

void ZelvioLookupService::attemptStarted() {
    std::lock_guard<std::mutex> lock(attemptMutex);
    ++attempts;
}

void ZelvioLookupService::attemptEnded() {
    std::lock_guard<std::mutex> lock(attemptMutex);
    --attempts;
}

// Returns a copy made under the lock, because loadZelvioId can replace the identity while attempts
// are running.
rendezvous::Id ZelvioLookupService::ownId() {
    std::lock_guard<std::mutex> lock(identityMutex);
    return id;
}

rendezvous::Pin ZelvioLookupService::ownPin() {
    std::lock_guard<std::mutex> lock(identityMutex);
    return pin;
}

bool ZelvioLookupService::getUUID(rendezvous::Id* out) {
    const OwnedStream f(std::fopen("/proc/sys/kernel/random/uuid", "re"));
    if (!f) {
        wxLogError("Error opening uuid generator");
        return false;
    }
    // One byte more than is read, so the text stays terminated for sscanf.
    char text[37] = {};
    const size_t n = std::fread(text, 1, 36, f.get());
    rendezvous::Id id{};
    size_t filled = 0;
    // A UUID is 32 hex digits and 4 hyphens, giving 16 bytes. For "1b4e28ba-2fa1", i = 0 reads
    // "1b" into id[0], and the two increments move on to "4e" at i = 2; the hyphen at i = 8 is
    // stepped over alone.
    for (size_t i = 0; i + 1 < n && filled < id.size(); ++i) {
        if (text[i] == '-') continue;
        unsigned byte = 0;
        if (std::sscanf(text + i, "%2x", &byte) != 1) break;
        id[filled++] = static_cast<uint8_t>(byte);
        ++i;
    }
    // A short read or a character that is not hex leaves too few bytes filled; out is then not
    // touched.
    if (n != 36 || filled != id.size()) {
        wxLogError("Error obtaining generated uuid");
        return false;
    }
    *out = id;
    return true;
}

bool ZelvioLookupService::newPin(rendezvous::Pin* out) {
    // Never a predictable fallback: a PIN the generator cannot make is no PIN.
    do {
        // RAND_bytes reports success with 1 alone; both 0 and a negative result are failures.
        if (RAND_bytes(out->data(), static_cast<int>(out->size())) != 1) {
            rendezvousLog("Error initializing entropy");
            return false;
        }
    } while ((*out)[0] == 0 && (*out)[1] == 0 && (*out)[2] == 0 && (*out)[3] == 0);
    return true;
}

template <std::size_t N>
bool ZelvioLookupService::loadOrMake(const settings::Setting<settings::Type::Text>& setting, const char* undecodable,
                                     const char* unavailable, const std::function<bool(std::array<uint8_t, N>*)>& make,
                                     std::array<uint8_t, N>* value) {
    const wxString text = settings::read(application, setting);
    // An empty text goes straight to make without a complaint, as on a first run; text that does
    // not decode is logged first and then replaced.
    if (!text.empty()) {
        if (auto decoded = decodeFixed<N>(text)) {
            *value = *decoded;
            return true;
        }
        wxLogError("%s", undecodable);
    }
    if (!make(value)) {
        wxLogError("%s", unavailable);
        return false;
    }
    // Written only after make succeeded, so a failure leaves the stored text as it was. Saving the
    // value keeps this client's address the same on the next start.
    settings::write(application, setting, base58Encode(value->data(), N));
    return true;
}

bool ZelvioLookupService::loadZelvioId() {
    rendezvous::Id newId{};
    rendezvous::Pin newPinValue{};
    // The size is spelled out because it cannot be deduced from a function pointer or a lambda
    // passed as a std::function.
    const bool haveId = loadOrMake<16>(settings::ZelvioId, "Cannot decode your zelvioId, regenerating...",
                                       "No rendezvous id could be made: rendezvous lookups are off", getUUID, &newId);
    const bool havePin =
        loadOrMake<4>(settings::ZelvioPin, "Cannot decode your zelvioPin, regenerating...",
                      "No rendezvous PIN could be made: rendezvous lookups are off",
                      [this](rendezvous::Pin* p) { return newPin(p); }, &newPinValue);
    // Settings and random numbers are dealt with before locking, so ownId and ownPin wait only for
    // the copy.
    std::lock_guard<std::mutex> lock(identityMutex);
    id = newId;
    pin = newPinValue;
    OPENSSL_cleanse(newPinValue.data(), newPinValue.size());
    // Both halves are needed. When one is missing, id and pin have still been overwritten, and
    // this flag is what keeps the refresh thread from using them.
    identityValid = haveId && havePin;
    return identityValid;
}

void ZelvioLookupService::startRefreshThread() {
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first.
    if (refreshThread.joinable()) refreshThread.join();
    // Must be cleared before the thread exists, or its first pause would return false and end it.
    refreshStop = 0;
    // Belongs to the refresh thread and has no lock; it can be touched here because no such thread
    // is running.
    listWithoutService.clear();
    refreshThread = std::thread(&ZelvioLookupService::refreshThreadRoutine, this);
}

void ZelvioLookupService::noteListWithoutService(const wxString& list) {
    const auto entries = serverlist::entriesOf(list);
    const auto addresses = std::count_if(entries.begin(), entries.end(), [](const wxString& e) { return isZelvioId(e); });
    if (addresses == 0) {
        // Forgetting the list means the same one is reported again if its addresses are removed
        // and later put back.
        listWithoutService.clear();
        return;
    }
    // Said once for a list; every pass would say it again otherwise.
    if (list == listWithoutService) return;
    listWithoutService = list;
    wxLogWarning("%ld rendezvous address(es) in \"%s\" are not asked for: \"%s\" (the rendezvous service's host) "
                 "is empty",
                 static_cast<long>(addresses), settings::ManualHubs.key, settings::ZelvioHostname.key);
}

void ZelvioLookupService::refreshThreadRoutine() {
    // With the default times the first pass comes one second after the start, and each later one
    // nine seconds after the previous pass has ended.
    if (!pause(firstPass)) return;
    while (!refreshStop) {
        // Read anew for each pass, so an added or removed address counts from the next pass on.
        const wxString list = settings::read(application, settings::ManualHubs);
        if (host.empty()) noteListWithoutService(list);
        // Without an identity or a service there is nobody to ask.
        if (identityValid && !host.empty()) {
            for (const wxString& entry : serverlist::entriesOf(list)) {
                if (refreshStop) break;
                if (!isZelvioId(entry)) continue;
                // The first hyphen divides id from PIN: "ABC-XYZ" gives "ABC" here and "XYZ"
                // below. Base58 has no hyphen, so neither part can contain one.
                const wxString idPart = entry.BeforeFirst('-');
                const auto peerId = decodeFixed<16>(idPart);
                if (!peerId) {
                    wxLogMessage("Zelvio failed to decode '%s'", idPart);
                    continue;
                }
                // An empty check counts every server as not connected; calling an empty
                // std::function would throw.
                if (isConnected && isConnected(*peerId)) continue;
                const auto peerPin = decodeFixed<4>(entry.AfterFirst('-'));
                if (!peerPin) {
                    // The PIN part is a credential: the entry is named by its id.
                    wxLogMessage("Zelvio failed to decode the PIN of '%s'", idPart);
                    continue;
                }
                auto peer = std::make_unique<RendezvousPeer>();
                peer->owner = this;
                peer->peerId = *peerId;
                peer->peerPin = *peerPin;
                // Counted before the thread starts, since a quick attempt could otherwise end
                // before it was counted. The catch below takes the count back when no thread could
                // be started.
                attemptStarted();
                try {
                    // The closure owns the peer and hands it on, which changes the capture and so
                    // needs mutable.
                    attemptThreads.start(
                        [peer = std::move(peer)]() mutable { rendezvous_peerThread(std::move(peer)); });
                } catch (const std::system_error& e) {
                    wxLogError("Cannot start a rendezvous attempt (%s)", e.what());
                    attemptEnded();
                }
            }
        }
        ++passes;
        if (!pause(passPause)) return;
    }
}

// The text is passed as an argument and not as the format, so a percent sign in it does no harm.
void ZelvioLookupService::rendezvousLog(const std::string& text) { wxLogMessage("%s", wxString::FromUTF8(text.c_str())); }

void ZelvioLookupService::wrongPin(const rendezvous::Id& peerId, const rendezvous::Pin& peerPin) {
    const wxString idText = base58Encode(peerId.data(), peerId.size());
    // Put together as id, hyphen and PIN because withEntryRemoved compares whole entries as text.
    // The PIN travels in the event, while the log line shows the id alone.
    const wxString address = idText + "-" + base58Encode(peerPin.data(), peerPin.size());
    wxLogMessage("%s is no longer a valid Zelvio address, removing...", idText);
    bus::post<EventId::RemoveZelvioAddress>(StringPayload(address));
}

// The record is packed for the trip over the bus; handleRendezvousConnectionAvailable unpacks it
// and builds the transport.
void ZelvioLookupService::connectionAvailable(OwnedFd socket, const rendezvous::PeerRecord& record,
                                              const std::string& peerText, uint8_t role) {
    // A refused post (shutting down) closes the path with the payload.
    bus::post<EventId::RendezvousConnectionAvailable>(ZelvioRendezvousConnectionAvailablePayload(
        std::move(socket), record.pack(), nameFromLocale(peerText.c_str()), role));
}

void ZelvioLookupService::handleAddZelvioAddress(wxThreadEvent& event) {
    // Skip lets other handlers of the same event run as well.
    event.Skip();
    auto address = bus::payloadIf<StringPayload>(event);
    if (!address) return;
    const auto list = serverlist::withEntryAdded(settings::read(application, settings::ManualHubs), address->string);
    // No value means the address is already listed, and the setting is not written.
    if (list) settings::write(application, settings::ManualHubs, *list);
}

void ZelvioLookupService::handleRemoveZelvioAddress(wxThreadEvent& event) {
    event.Skip();
    auto address = bus::payloadIf<StringPayload>(event);
    if (!address) return;
    const auto list =
        serverlist::withEntryRemoved(settings::read(application, settings::ManualHubs), address->string);
    if (list) settings::write(application, settings::ManualHubs, *list);
}

void ZelvioLookupService::handleRendezvousConnectionAvailable(wxThreadEvent& event) {
    auto payload = bus::payloadIf<ZelvioRendezvousConnectionAvailablePayload>(event);
    if (!payload) return;
    ZelvioRendezvousData data;
    data.socket = payload->socket.take();
    // Without a socket there is no path to build on, so nothing is reported.
    if (!data.socket) return;
    data.record = rendezvous::PeerRecord::unpack(payload->peer);
    data.role = payload->role;
    char hostText[NI_MAXHOST] = {};
    char portText[NI_MAXSERV] = {};
    // getnameinfo needs the length that fits the family; a record that is not IPv6 is taken as
    // IPv4.
    const socklen_t length = data.record.peerAddress.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    getnameinfo(reinterpret_cast<const sockaddr*>(&data.record.peerAddress), length, hostText, sizeof hostText,
                portText, sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool secure = !settings::read(application, settings::SSLCAFile).empty();
    // Copied out first, because data is moved into the transport below while the id is still
    // needed there and for the name.
    const rendezvous::Id peerId = data.record.peerId;
    auto transport = std::make_unique<ZelvioTransport>(application, wxString::FromUTF8(hostText), std::atoi(portText),
                                                       secure, peerId, std::move(data));
    // A path whose punch the peer acknowledged first carries back only this
    // client's own text; every such server would share that name, and the
    // connection manager keeps one server per name. The id names it then.
    wxString name = payload->text;
    if (name.empty() || name == rendezvous_roleName()) name = base58Encode(peerId.data(), 16);
    serverFound(std::move(transport), name);
}
