// Device passwords: a password the user asked to remember waits in memory
// until the next successful bind of its device proves it right, and is only
// then saved (as its digest) in settings::PresavedPasswords; a server that
// asks for a password again drops it. A saved password is sent once when the
// server asks for one, and forgotten when the server refuses it again at
// once. Neither passwords nor their digests are logged.

#include <wx/log.h>

#include <algorithm>
#include <chrono>

#include "LocalApplication.h"
#include "SavedPasswords.h"
#include "Settings.h"

namespace {

// A saved password refused again within this time is wrong: forget it.
constexpr int64_t kRefusedAgainMs = 2000;

template <class List>
auto findEntry(List& list, uint32_t address, uint16_t connectionId) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) {
        return e.address == address && e.connectionId == connectionId;
    });
}

}  // namespace

int64_t LocalApplication::nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
    const auto request = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!request) return;
    const uint32_t address = request->address;
    const uint16_t connectionId = request->connectionId;

    if (!request->string.empty()) {
        // Kept until the next successful bind shows it is right.
        auto it = findEntry(pendingPasswords, address, connectionId);
        if (it != pendingPasswords.end())
            it->string = request->string;
        else
            pendingPasswords.push_back(*request);
        return;
    }

    if (address == 0 && connectionId == 0) {
        // Forget them all.
        settings::write(this, settings::PresavedPasswords, wxString());
        pendingPasswords.clear();
        return;
    }

    auto pending = findEntry(pendingPasswords, address, connectionId);
    if (pending != pendingPasswords.end()) pendingPasswords.erase(pending);

    const std::optional<ConnectionEvent> connection = directory.connection(connectionId);
    if (!connection) return;
    const wxString serverKey = getServerKey(*connection);
    if (serverKey.empty()) return;
    savedpasswords::List list = savedpasswords::List::parse(settings::read(this, settings::PresavedPasswords));
    if (list.forget(savedpasswords::deviceName(serverKey, address)))
        settings::write(this, settings::PresavedPasswords, list.text());
}

wxString LocalApplication::getPresavedPassword(uint32_t address, const ConnectionEvent& connection) {
    const wxString text = settings::read(this, settings::PresavedPasswords);
    if (text.empty()) return wxString();
    const wxString serverKey = getServerKey(connection);
    if (serverKey.empty()) return wxString();
    return savedpasswords::List::parse(text)
        .find(savedpasswords::deviceName(serverKey, address))
        .value_or(wxString());
}

void LocalApplication::savePendingPassword(uint32_t address, uint16_t connectionId) {
    auto pending = findEntry(pendingPasswords, address, connectionId);
    if (pending == pendingPasswords.end()) return;
    const wxString typed = pending->string;
    pendingPasswords.erase(pending);

    const std::optional<ConnectionEvent> connection = directory.connection(connectionId);
    if (!connection) return;
    const wxString serverKey = getServerKey(*connection);
    if (serverKey.empty()) return;
    const wxString item = savedpasswords::protectedItem(typed);
    if (item.Contains(",")) {
        // Only a user name can bring one; the list format cannot hold it.
        wxLogWarning("The password of device %u on connection %u was not saved: its user name holds a ','",
                     address, connectionId);
        return;
    }
    savedpasswords::List list = savedpasswords::List::parse(settings::read(this, settings::PresavedPasswords));
    if (list.add(savedpasswords::deviceName(serverKey, address), item))
        settings::write(this, settings::PresavedPasswords, list.text());
}

void LocalApplication::requestDevicePassword(const BindAckEvent& ack, bool automatic, bool lasting) {
    const uint32_t address = ack.address;
    const uint16_t connectionId = ack.connectionId;
    // The server did not take the password sent last: one the user asked to
    // remember is wrong, and the next successful bind (with another password,
    // or with none) would prove nothing about it.
    auto pending = findEntry(pendingPasswords, address, connectionId);
    if (pending != pendingPasswords.end()) pendingPasswords.erase(pending);
    const bool wrong = ack.result == BindAckEvent::kPasswordWrong;
    const std::optional<ConnectionEvent> connection = directory.connection(connectionId);
    const wxString saved = connection ? getPresavedPassword(address, *connection) : wxString();
    // The request goes on with the password, in flight from now on: a let-go
    // while the prompt is open or before the password goes out covers it.
    const auto askUser = [&] {
        RequestDevicePasswordPayload prompt(address, connectionId, wrong);
        // The user who is asked wants the device.
        prompt.request = deviceUseRecord.askWithPassword(connectionId, address, false, true, ack.request).request;
        bus::post<EventId::RequestDevicePassword>(prompt);
    };
    if (saved.empty()) {
        askUser();
        return;
    }
    const int64_t now = nowMilliseconds();
    auto sent = findEntry(presavedPasswordSends, address, connectionId);
    if (sent != presavedPasswordSends.end()) {
        const int64_t age = now - sent->time;
        presavedPasswordSends.erase(sent);
        if (age < kRefusedAgainMs) {
            // Just sent and refused again: it is wrong, forget it.
            bus::post<EventId::SaveDevicePassword>(AddressConnIdStringPayload(address, connectionId, wxString()));
            askUser();
            return;
        }
    }
    presavedPasswordSends.push_back(PresavedPasswordSend{connectionId, address, now});
    requestcarried::post<EventId::SendDevicePassword>(
        AddressConnIdStringPayload(address, connectionId, saved),
        deviceUseRecord
            .askWithPassword(connectionId, address, automatic, false, ack.request,
                             lasting ? DeviceUses::Asker::Lasting : DeviceUses::Asker::Command)
            .request);
    wxLogMessage("Sending presaved password for device %u on connection %u", address, connectionId);
}
