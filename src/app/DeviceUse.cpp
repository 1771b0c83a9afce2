// Using and releasing remote devices: requests from the tree, the control
// channel and auto-use become the final requests the connection's protocol
// handler sends, and the server's answers (bound, refused, busy, taken away)
// are acted on here. Attaching the device to the kernel is the driver's.

#include <wx/log.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "LocalApplication.h"
#include "Settings.h"
#include "Translation.h"

namespace {

// The leading decimal number of a setting's text (an optional sign, then
// digits); nothing when the text does not start with one.
std::optional<long> leadingNumber(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* start = utf8.data();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (end == start) return std::nullopt;
    return std::clamp(value, -86400L, 86400L);  // a day is plenty for a delay
}

// The leading number of a delay kept as text; the table's default where the
// stored text starts with none (a null application reads the default).
long secondsOf(Application* app, const settings::Setting<settings::Type::Text>& setting) {
    const std::optional<long> asked = leadingNumber(settings::read(app, setting));
    return asked ? *asked : leadingNumber(wxString::FromUTF8(setting.defaultValue)).value_or(0);
}

// Why a request about a device cannot go out, as a control command answers.
const char* const kNotOffered = "FAILED: The server does not offer this device";
const char* const kNotPresent = "FAILED: The device is not present on its server";
const char* const kNoDriver = "FAILED: The USB driver could not be started (see the log)";
const char* const kNotHeld = "FAILED: The device is not in use by this client";

}  // namespace

int LocalApplication::autoUseDelaySeconds() { return static_cast<int>(secondsOf(this, settings::AutoUseDelaySec)); }

int LocalApplication::retryAutoUseDelaySeconds() {
    const long asked = secondsOf(this, settings::RetryAutoUseDelaySec);
    // Never at once: a device that fails every time would be asked for in a
    // loop. The table's default stands in for 0 or less.
    return static_cast<int>(asked > 0 ? asked : secondsOf(nullptr, settings::RetryAutoUseDelaySec));
}

bool LocalApplication::autoReuseWaiting(uint32_t address, uint16_t connectionId) {
    const auto it = autoReuse.find({connectionId, address});
    return it != autoReuse.end() && it->second.waitingUntil > nowMilliseconds();
}

LocalApplication::AutoReuse& LocalApplication::autoReuseOf(uint16_t connectionId, uint32_t address) {
    const auto [entry, made] = autoReuse.try_emplace({connectionId, address});
    if (made) entry->second.generation = ++autoReuseGenerations;
    return entry->second;
}

int LocalApplication::scheduleAutoReuse(uint32_t address, uint16_t connectionId, bool released) {
    AutoReuse& reuse = autoReuseOf(connectionId, address);
    const int64_t now = nowMilliseconds();
    const int64_t heldFor = released && reuse.heldSince != 0 ? now - reuse.heldSince : 0;
    reuse.heldSince = 0;
    // A failed bind counts as a hold that ended at once.
    reuse.quickReleases = heldFor < settings::kSteadyHoldMs ? reuse.quickReleases + 1 : 0;
    const int retry = retryAutoUseDelaySeconds();
    int seconds = retry;
    for (int i = 1; i < reuse.quickReleases && seconds < settings::kLongestAutoReuseWaitSec; ++i) seconds *= 2;
    seconds = std::max(std::min(seconds, settings::kLongestAutoReuseWaitSec), retry);
    if (released && reuse.quickReleases > 0)
        wxLogMessage("Device %u on connection %u was let go %lld ms after it was attached (%d time(s) in a row); "
                     "using it again in %d s",
                     address, connectionId, static_cast<long long>(heldFor), reuse.quickReleases, seconds);
    else if (released)
        wxLogMessage("Device %u on connection %u was let go; using it again in %d s", address, connectionId, seconds);
    reuse.waitingUntil = now + int64_t{seconds} * 1000;
    delayedUseDevice(address, connectionId, seconds);
    return seconds;
}

void LocalApplication::delayedUseDevice(uint32_t address, uint16_t connectionId, int seconds) {
    const QualifiedAddressPayload device(address, connectionId);
    if (seconds <= 0) {
        bus::post<EventId::UseDeviceRequest>(device);
        return;
    }
    // A main-loop timer: the shutdown cancels it, so it never posts into an
    // application that has gone. A request for a connection that has gone
    // in the meantime simply matches nothing. The wait can last minutes, in
    // which the user may let the device go, or the device may go away and
    // come back: whether auto-use still asks for it is decided when the time
    // comes, and only for the appearance it was made for.
    AutoReuse& reuse = autoReuseOf(connectionId, address);
    ++reuse.requestsWaiting;
    const uint64_t generation = reuse.generation;
    delayed.after(std::chrono::seconds(seconds), [this, device, generation] {
        if (autoUseStillAsks(device.connectionId, device.address, generation))
            bus::post<EventId::UseDeviceRequest>(device);
    });
}

bool LocalApplication::autoUseStillAsks(uint16_t connectionId, uint32_t address, uint64_t generation) {
    const auto reuse = autoReuse.find({connectionId, address});
    const bool current = reuse != autoReuse.end() && reuse->second.generation == generation;
    // This request waits no more (a let-go has stopped counting it already).
    if (current && reuse->second.requestsWaiting > 0) --reuse->second.requestsWaiting;
    bool switchOn = true;
    directory.visitDevice(connectionId, address, [&](const ServerConnectionState& state, const DeviceEvent& device) {
        switchOn = autoUseOn(
            settings::AutoUseKeys(getServerKey(state.connection), device.idProduct, device.idVendor, device.address));
    });
    if (current && switchOn) return true;
    // Nothing waits for the device any more: a later record or failure may
    // ask for it again. (A let-go cleared this itself, and a request made
    // since may be waiting now; a device that went away took its entry.)
    if (current) reuse->second.waitingUntil = 0;
    wxLogMessage("Device %u on connection %u is not used again: %s", address, connectionId,
                 current ? "no auto-use switch asks for it any more"
                         : "it was let go, or went away, while the request waited");
    return false;
}

bool LocalApplication::letGoOfDevice(uint16_t connectionId, uint32_t address, LetGo kind, bool releaseFollows) {
    const auto reuse = autoReuse.find({connectionId, address});
    const bool queuedForAutoUse = reuse != autoReuse.end() && reuse->second.queuedForAutoUse;
    // A request on its way: its answer binds or queues nothing now. A hold
    // the let-go covers whose release no one asks for yet is released here:
    // the server's answer bound it, and its record may not have come.
    const DeviceUses::LetGo covered = deviceUseRecord.letGo(
        connectionId, address,
        kind == LetGo::StopRequest ? DeviceUses::Cover::All : DeviceUses::Cover::Automatic, releaseFollows);
    if (covered.release) {
        wxLogMessage("Device %u on connection %u is let go while this client holds it: releasing it", address,
                     connectionId);
        bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(address, connectionId));
    }
    bool waited = covered.covered;
    if (kind == LetGo::StopRequest || queuedForAutoUse) {
        waited = std::erase_if(busyQueue, [&](const QualifiedAddressPayload& p) {
                     return p.address == address && p.connectionId == connectionId;
                 }) > 0 || waited;
    }
    // Only a device with an entry can have a delayed request waiting.
    if (reuse == autoReuse.end()) return waited;
    waited = waited || reuse->second.requestsWaiting > 0;
    reuse->second.generation = ++autoReuseGenerations;
    reuse->second.waitingUntil = 0;
    reuse->second.requestsWaiting = 0;
    if (kind == LetGo::StopRequest) reuse->second.queuedForAutoUse = false;
    return waited;
}

bool LocalApplication::stopUsingAsked(uint16_t connectionId, const DeviceEvent& device) {
    const bool waited = letGoOfDevice(connectionId, device.address, LetGo::StopRequest, true);
    // A daemon or an administrator may end another client's hold too: the
    // device it frees is not this client's to take.
    if (device.isInUse()) autoReuseOf(connectionId, device.address).releaseAsked = true;
    return waited;
}

void LocalApplication::endAutoUse(const settings::AutoUseKeys& keys) {
    // Only switches that are on are touched.
    for (const settings::AutoUseKey* key : {&keys.devicePort, &keys.device, &keys.port, &keys.server, &keys.all})
        if (settings::isOn(settings::read(this, *key))) settings::write(this, *key, settings::kOff);
}

namespace {

// The server key of a stop request: the record's own serial names its server.
wxString stopUsingServerKey(const LocalApplication& app, const ServerConnectionState& state,
                            const DeviceEvent& device) {
    return app.getServerKey(state.connection.serverName, device.serverSerial, state.connection.interfaceName);
}

}  // namespace

bool LocalApplication::dropWaitingUse(uint16_t connectionId, uint32_t address) {
    if (!letGoOfDevice(connectionId, address, LetGo::StopRequest)) return false;
    // Let go as a held device is: its auto-use ends, so that it is not asked
    // for again when it next shows up free (another client lets it go, the
    // link comes back).
    std::optional<settings::AutoUseKeys> keys;
    directory.visitDevice(connectionId, address, [&](const ServerConnectionState& state, const DeviceEvent& device) {
        keys.emplace(stopUsingServerKey(*this, state, device), device.idProduct, device.idVendor, device.address);
    });
    if (keys) endAutoUse(*keys);
    wxLogMessage("Device %u on connection %u is not used by this client: the request that waited for it is dropped",
                 address, connectionId);
    return true;
}

Result<> LocalApplication::useDeviceAllowed(uint16_t connectionId, uint32_t address) {
    const std::optional<DeviceEvent> device = directory.device(connectionId, address);
    if (!device) return Failure(kNotOffered);
    if (!device->isPresent()) return Failure(kNotPresent);
    // The driver must exist before the server's answer comes; its creation
    // reports its own failure.
    if (!driverObject && !createDriver()) return Failure(kNoDriver);
    return {};
}

bool LocalApplication::heldHere(uint16_t connectionId, const DeviceEvent& device) const {
    return deviceUseRecord.holds(connectionId, device.address) || (device.isInUse() && device.isHeldByThisClient());
}

Result<> LocalApplication::stopUsingDeviceAllowed(uint16_t connectionId, uint32_t address) {
    const std::optional<DeviceEvent> device = directory.device(connectionId, address);
    if (!device) return Failure(kNotOffered);
    // An ordinary client releases only what it holds itself; an
    // administrator or a daemon may ask the server for any device.
    if (!heldHere(connectionId, *device) && !options.adminMode && !options.daemonMode) return Failure(kNotHeld);
    return {};
}

Result<DeviceUses::Asked> LocalApplication::askToUse(uint16_t connectionId, uint32_t address,
                                                     DeviceUses::Asker asker) {
    // A waiting automatic request has come (or another request comes first).
    if (const auto it = autoReuse.find({connectionId, address}); it != autoReuse.end()) it->second.waitingUntil = 0;
    if (const Result<> allowed = useDeviceAllowed(connectionId, address); !allowed) return Failure(allowed.error());
    hooks::Commands beforeBind;
    bool automatic = false;
    const bool known = directory.visitDevice(
        connectionId, address, [&](const ServerConnectionState& state, const DeviceEvent& device) {
            const wxString serverKey = getServerKey(state.connection);
            beforeBind = findHookCommands(hooks::Moment::BeforeBind, device, serverKey);
            // Auto-use's while a switch asks for the device (as its answer is judged).
            automatic = autoUseOn(settings::AutoUseKeys(serverKey, device.idProduct, device.idVendor, device.address));
        });
    if (!known) return Failure(kNotOffered);
    // In flight from now on: a let-go while its hooks run keeps it from going out.
    const DeviceUses::Asked asked = deviceUseRecord.ask(connectionId, address, automatic, asker);
    switch (asked.joined) {
        case DeviceUses::Joined::Hold:
            wxLogMessage("Device %u on connection %u is asked for again while this client holds it: nothing is sent",
                         address, connectionId);
            return asked;
        case DeviceUses::Joined::Request:
            wxLogMessage("Device %u on connection %u is asked for again while its request is on its way: the "
                         "request waits for the same answer",
                         address, connectionId);
            return asked;
        case DeviceUses::Joined::New: break;
    }
    // The request goes to the server once the hooks have ended.
    const QualifiedAddressPayload use(address, connectionId);
    runHooks(std::move(beforeBind), [use] { bus::post<EventId::PerformUseDevice>(use); });
    return asked;
}

Result<DeviceUses::Asked> LocalApplication::askToUseWithPassword(uint16_t connectionId, uint32_t address,
                                                                 const wxString& password) {
    if (const Result<> allowed = useDeviceAllowed(connectionId, address); !allowed) return Failure(allowed.error());
    if (deviceUseRecord.holds(connectionId, address)) return deviceUseRecord.ask(connectionId, address, false,
                                                                                 DeviceUses::Asker::Command);
    // The password goes out first; its acceptance brings the request's
    // UseDevice, which joins one in flight meanwhile.
    const DeviceUses::Asked asked = deviceUseRecord.askWithPassword(connectionId, address, false, false, 0,
                                                                    DeviceUses::Asker::Command);
    requestcarried::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(address, connectionId, password),
                                                      asked.request);
    return asked;
}

void LocalApplication::handleUseDevice(wxThreadEvent& event) {
    const auto request = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!request) return;
    // The server accepted the password of this request: it goes on.
    const DeviceUses::Id resumed = requestcarried::of(event);
    if (resumed == 0) {
        const Result<DeviceUses::Asked> asked =
            askToUse(request->connectionId, request->address, DeviceUses::Asker::Lasting);
        if (!asked)
            wxLogMessage("Device %u on connection %u is not asked for: %s", request->address, request->connectionId,
                         asked.error());
        return;
    }
    // A waiting automatic request has come (or another request comes first).
    if (const auto it = autoReuse.find({request->connectionId, request->address}); it != autoReuse.end())
        it->second.waitingUntil = 0;
    hooks::Commands beforeBind;
    const bool known =
        useDeviceAllowed(request->connectionId, request->address) &&
        directory.visitDevice(request->connectionId, request->address,
                              [&](const ServerConnectionState& state, const DeviceEvent& device) {
                                  beforeBind = findHookCommands(hooks::Moment::BeforeBind, device,
                                                                getServerKey(state.connection));
                              });
    if (!known) {
        deviceUseRecord.withdraw(resumed);
        return;
    }
    const QualifiedAddressPayload use = *request;
    // In flight since its password was asked for.
    switch (deviceUseRecord.resume(resumed)) {
        case DeviceUses::Resumed::Unknown:
            wxLogMessage("Device %u on connection %u is not asked for: its request went with its link or device",
                         request->address, request->connectionId);
            return;
        case DeviceUses::Resumed::LetGo:
            // Let go as the server accepted its password: no hooks for
            // it; the link drops it and says so.
            bus::post<EventId::PerformUseDevice>(use);
            return;
        case DeviceUses::Resumed::Joined:
            wxLogMessage("Device %u on connection %u: the request whose password the server accepted joins the "
                         "request on its way, or this client's hold",
                         request->address, request->connectionId);
            return;
        case DeviceUses::Resumed::Wanted:
            break;
    }
    // The request goes to the server once the hooks have ended.
    runHooks(std::move(beforeBind), [use] { bus::post<EventId::PerformUseDevice>(use); });
}

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event) {
    const auto request = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!request) return;
    if (!stopUsingDeviceAllowed(request->connectionId, request->address)) {
        // Not this client's to release; it stops asking for it all the same.
        dropWaitingUse(request->connectionId, request->address);
        return;
    }
    hooks::Commands beforeUnbind;
    const bool known = directory.visitDevice(
        request->connectionId, request->address, [&](const ServerConnectionState& state, const DeviceEvent& device) {
            const wxString serverKey = stopUsingServerKey(*this, state, device);
            // Held by this client, or waiting for a retry or in the server's
            // queue, the device is let go by hand, which ends its auto-use.
            // Another client's hold that a daemon ends leaves the switches as
            // they are; the release it asks for is no reason to take it.
            const bool waited = stopUsingAsked(request->connectionId, device);
            if (heldHere(request->connectionId, device) || waited)
                endAutoUse(settings::AutoUseKeys(serverKey, device.idProduct, device.idVendor, device.address));
            beforeUnbind = findHookCommands(hooks::Moment::BeforeUnbind, device, serverKey);
        });
    if (!known) return;
    const QualifiedAddressPayload stop = *request;
    runHooks(std::move(beforeUnbind), [stop] { bus::post<EventId::PerformStopUsingDevice>(stop); });
}

void LocalApplication::handleBindAck(wxThreadEvent& event) {
    // A waiting control command reads the answer too.
    event.Skip();
    const auto ack = bus::payloadIf<BindAckEvent>(event);
    if (!ack) return;
    if (ack->result == BindAckEvent::kLetGo) {
        wxLogMessage("Device %u on connection %u was let go before the server answered the request to use it: "
                     "nothing is attached, queued or asked for again",
                     ack->address, ack->connectionId);
        return;
    }
    // Let go after the link took the answer, before it reached here: not
    // acted on, and a device it bound (and the driver attached) is let go,
    // unless the let-go releases it itself or a later request wants it.
    const DeviceUses::Late late = deviceUseRecord.actOn(ack->request);
    if (late.letGo) {
        wxLogMessage("Device %u on connection %u was let go as the server's answer to the request to use it came%s",
                     ack->address, ack->connectionId, late.release ? ": releasing it" : "");
        if (late.release)
            bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(ack->address, ack->connectionId));
        return;
    }
    if (ack->result == BindAckEvent::kBound)
        handleBindAckSucceeded(*ack);
    else
        handleBindAckFailed(*ack, ack->request == 0 || late.lasting);
}

void LocalApplication::handleBindAckSucceeded(const BindAckEvent& ack) {
    // The device is attached by the driver; who holds it shows in the
    // server's next record.
    if (ack.address == 0) return;
    hooks::Commands afterBind;
    directory.visitDevice(ack.connectionId, ack.address,
                          [&](const ServerConnectionState& state, const DeviceEvent& device) {
                              afterBind = findHookCommands(hooks::Moment::AfterBind, device,
                                                           getServerKey(state.connection));
                          });
    runHooks(std::move(afterBind));
    // A password kept for this device has just proved right.
    savePendingPassword(ack.address, ack.connectionId);
}

wxString LocalApplication::useFailureReason(const BindAckEvent& ack) const {
    switch (ack.result) {
        case BindAckEvent::kIncomplete: return translate("USE_FAILED_ANSWER_TOO_SHORT");
        case BindAckEvent::kAttachFailed:
            return wxString::Format(translate("USE_FAILED_ATTACH"), fillPlaces(translate(ack.reason), ack.reasonValues));
        case BindAckEvent::kNotAuthorized: return translate("NOT_AUTHORIZED");
        case BindAckEvent::kInUse: return translate("DEVICE_INUSE_ELSEWHERE");
        // Answers the client has no word for: the server's own number.
        case 2:
        case 3: return wxString::Format(translate("USE_FAILED_SERVER_ANSWER"), -static_cast<int>(ack.result));
        default: return translate("USE_FAILED_SERVER_REFUSED");
    }
}

wxString LocalApplication::useFailureText(const BindAckEvent& ack, const wxString& product,
                                          const wxString& serverName) const {
    wxString why = useFailureReason(ack);
    // Which device: several failures each get a row of their own.
    if (!product.empty()) why = wxString::Format("\"%s\" (%s): %s", product, serverName, why);
    return wxString::Format(translate("ERROR_USING_DEVICE"), why);
}

void LocalApplication::handleBindAckFailed(const BindAckEvent& ack, bool lasting) {
    if (ack.address == 0) {
        bus::post<EventId::DisplayCoalescableMessageBox>(
            MessageBoxEvent(useFailureText(ack, wxString(), wxString()), MessageBoxEvent::kError));
        return;
    }
    bool serverOrAllOn = false;
    bool autoUsed = false;
    bool retryWaits = false;  // auto-use asks again later: nothing more now
    wxString host, product, serverName;
    directory.visitDevice(ack.connectionId, ack.address, [&](const ServerConnectionState& state,
                                                             const DeviceEvent& device) {
        host = state.connection.host;
        product = device.product;
        serverName = state.connection.serverName;
        const settings::AutoUseKeys keys(getServerKey(state.connection), device.idProduct, device.idVendor,
                                         device.address);
        const bool allOn = settings::isOn(settings::read(this, keys.all));
        const bool serverOn = settings::isOn(settings::read(this, keys.server));
        const bool deviceLevelOn = settings::isOn(settings::read(this, keys.devicePort)) ||
                                   settings::isOn(settings::read(this, keys.device)) ||
                                   settings::isOn(settings::read(this, keys.port));
        serverOrAllOn = allOn || serverOn;
        if (!serverOrAllOn && !deviceLevelOn) return;
        autoUsed = true;
        // Asked for by auto-use.
        if (ack.result == BindAckEvent::kFailed || ack.result == BindAckEvent::kIncomplete ||
            ack.result == BindAckEvent::kAttachFailed) {
            // One request waits; the record that shows the device free again
            // (after a release) asks for no second one.
            retryWaits = true;
            if (autoReuseWaiting(ack.address, ack.connectionId)) return;
            const int seconds = scheduleAutoReuse(ack.address, ack.connectionId, false);
            wxLogMessage("Retrying to use device at address %u on server %s (%s:%u) in %d s, the previous "
                         "attempt failed: %s",
                         ack.address, state.connection.serverName, state.connection.host, state.connection.port,
                         seconds, useFailureReason(ack));
            return;
        }
        const bool passwordAnswer =
            ack.result == BindAckEvent::kPasswordRequired || ack.result == BindAckEvent::kPasswordWrong;
        if (!(passwordAnswer && hasPresavedPassword(ack.address, state.connection))) {
            // Auto-use of this device ends (a password the user types is the
            // user's request); an unauthorised answer leaves the server-wide
            // switches for the other devices.
            if (ack.result != BindAckEvent::kNotAuthorized) {
                settings::write(this, keys.all, settings::kOff);
                settings::write(this, keys.server, settings::kOff);
            }
            for (const settings::AutoUseKey* key : {&keys.devicePort, &keys.device, &keys.port})
                settings::write(this, *key, settings::kOff);
        }
    });
    if (retryWaits) return;
    switch (ack.result) {
        case BindAckEvent::kFailed:
        case BindAckEvent::kIncomplete:
        case BindAckEvent::kAttachFailed:
        case 2:
        case 3:
            bus::post<EventId::DisplayCoalescableMessageBox>(
                MessageBoxEvent(useFailureText(ack, product, serverName), MessageBoxEvent::kError));
            break;
        case BindAckEvent::kNotAuthorized:
            if (serverOrAllOn)
                wxLogMessage("%s", wxString::Format(translate("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"), host, product));
            else
                bus::post<EventId::DisplayCoalescableMessageBox>(
                    MessageBoxEvent(translate("NOT_AUTHORIZED"), MessageBoxEvent::kError));
            break;
        case BindAckEvent::kPasswordRequired:
        case BindAckEvent::kPasswordWrong:
            requestDevicePassword(ack, autoUsed, lasting);
            break;
        default:
            // In use elsewhere, and answers the client has no word for.
            break;
    }
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event) {
    // A waiting control command reads the answer too.
    event.Skip();
    const auto ack = bus::payloadIf<UnbindAckEvent>(event);
    if (!ack || ack->refused()) return;  // still bound: nothing has ended
    hooks::Commands afterUnbind;
    directory.visitDevice(ack->connectionId, ack->address,
                          [&](const ServerConnectionState& state, const DeviceEvent& device) {
                              // The record still shows who held the device before the server took it.
                              if (ack->reason == UnbindAckEvent::kTakenByOtherClient && device.isHeldByThisClient()) {
                                  wxLogMessage("You were just kicked off '%s'", device.product);
                                  kickedDevices.emplace_back(ack->address, ack->connectionId);
                              }
                              afterUnbind = findHookCommands(hooks::Moment::AfterUnbind, device,
                                                             getServerKey(state.connection));
                          });
    runHooks(std::move(afterUnbind));
}

void LocalApplication::handleDeviceBusyQueued(wxThreadEvent& event) {
    const auto device = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!device) return;
    if (deviceUseRecord.actOnQueued(device->connectionId, device->address).letGo) {
        wxLogMessage("Device %u on connection %u was let go as the server queued the request to use it: not "
                     "asked for again",
                     device->address, device->connectionId);
        return;
    }
    busyQueue.push_back(*device);
    // Asked for by auto-use when a switch asks for the device (as a failed
    // bind is judged): an auto-use that ends drops it, a USE of the user's
    // stays queued until the user lets the device go.
    directory.visitDevice(device->connectionId, device->address,
                          [&](const ServerConnectionState& state, const DeviceEvent& d) {
                              autoReuseOf(device->connectionId, device->address).queuedForAutoUse = autoUseOn(
                                  settings::AutoUseKeys(getServerKey(state.connection), d.idProduct, d.idVendor,
                                                        d.address));
                          });
}

void LocalApplication::handleUseCommandGaveUp(wxThreadEvent& event) {
    const auto device = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!device) return;
    // A command that answered FAILED leaves nothing held for it: the request
    // it waited for is let go unless something else still wants it.
    const DeviceUses::GiveUp given = deviceUseRecord.giveUp(requestcarried::of(event));
    if (!given.covered) return;
    if (given.queued)
        std::erase_if(busyQueue, [&](const QualifiedAddressPayload& p) {
            return p.address == device->address && p.connectionId == device->connectionId;
        });
    wxLogMessage("Device %u on connection %u is let go: the control command that asked for it gave up%s",
                 device->address, device->connectionId, given.release ? ", releasing it" : "");
    if (given.release) bus::post<EventId::PerformStopUsingDevice>(*device);
}

void LocalApplication::handleRenameDevice(wxThreadEvent& event) {
    const auto rename = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!rename) return;
    const std::optional<DeviceEvent> device = directory.device(rename->connectionId, rename->address);
    if (!device) return;
    SetDeviceNicknamePayload nickname(rename->address, rename->connectionId, 0xFFFF, 0xFFFF, wxString(),
                                      rename->string);
    if (!settings::read(this, settings::QualifyNicknameByAddress)) {
        nickname.idVendor = device->idVendor;
        nickname.idProduct = device->idProduct;
        if (settings::read(this, settings::QualifyNicknameBySerial))
            nickname.deviceSerial = device->deviceSerial;
    }
    bus::post<EventId::SendSetDeviceNickname>(nickname);
}
