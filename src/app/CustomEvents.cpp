// Small requests that the application core turns into requests for other
// parts: ignoring a device (the server keeps the list), custom commands for
// the driver or the client itself, and custom device events: fixed words that
// become requests to the device's server, hook definitions, and any other
// text, which goes to the server.

#include <wx/log.h>

#include <array>

#include "LocalApplication.h"
#include "SettingKeys.h"

namespace {

// The fixed words of a custom device event and the request each becomes.
struct DeviceWord {
    const char* word;
    void (*post)(uint32_t address, uint16_t connectionId);
};

template <EventId Id>
void postDevice(uint32_t address, uint16_t connectionId) {
    bus::post<Id>(QualifiedAddressPayload(address, connectionId));
}

template <uint8_t On>
void postPortPower(uint32_t address, uint16_t connectionId) {
    bus::post<EventId::SendPortPower>(PortPowerControlPayload(address, connectionId, On));
}

constexpr std::array<DeviceWord, 7> kDeviceWords{{
    {"power_cycle_port", &postDevice<EventId::PortPowerCycle>},
    {"claim_port", &postDevice<EventId::SendClaimPort>},
    {"release_port", &postDevice<EventId::SendReleasePort>},
    {"autoprobe_off", &postDevice<EventId::SendAutoProbeOff>},
    {"autoprobe_on", &postDevice<EventId::SendAutoProbeOn>},
    {"port=on", &postPortPower<1>},
    {"port=off", &postPortPower<0>},
}};

// The text after the first comma of a command with a known prefix.
wxString argumentOf(const wxString& command) { return command.AfterFirst(','); }

void fillIds(wxString& text, const DeviceEvent& device) {
    text.Replace("$VENDOR_ID$", wxString::Format("%04x", device.idVendor));
    text.Replace("$PRODUCT_ID$", wxString::Format("%04x", device.idProduct));
}

}  // namespace

void LocalApplication::handleIgnoreDevice(wxThreadEvent& event) {
    const auto request = bus::payloadIf<IgnoreDevicePayload>(event);
    if (!request) return;
    // Nothing is kept here: the server holds the ignore list.
    bus::post<EventId::SendIgnoreDevice>(IgnoreDevicePayload(request->idVendor, request->idProduct,
                                                             request->connectionId, request->deviceSerial,
                                                             request->qualifyBySerial));
}

void LocalApplication::handleCustomCommand(wxThreadEvent& event) {
    event.Skip();
    const auto request = bus::payloadIf<StringPayload>(event);
    if (!request) return;
    const wxString& command = request->string;
    const wxString upper = command.Upper();
    if (upper.StartsWith("DRIVER,")) {
        const wxString argument = argumentOf(command);
        if (argument.empty()) return;
        // The driver reports its own failure to start; the command is posted
        // all the same.
        createDriver();
        bus::postString(EventId::DriverCommand, argument);
    } else if (upper.StartsWith("USER,")) {
        const wxString argument = argumentOf(command);
        if (!argument.empty()) bus::postString(EventId::TraceMessagesCommand, argument);
    }
}

void LocalApplication::handleCustomDeviceEvent(wxThreadEvent& event) {
    // Other receivers (the hub manager of the KVM adapters) act on words of
    // their own.
    event.Skip();
    const auto request = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!request) return;
    std::optional<DeviceEvent> found;
    // The server part of the device's hook keys, as the hooks are looked up:
    // the serial, or the name, and the interface as the settings qualify them.
    wxString serverPart;
    directory.visitDevice(request->connectionId, request->address,
                          [&](const ServerConnectionState& state, const DeviceEvent& device) {
                              found = device;
                              serverPart = settings::hookServerPart(getServerKey(state.connection));
                          });
    if (!found) return;
    const DeviceEvent& device = *found;
    const wxString& text = request->string;

    for (const DeviceWord& w : kDeviceWords) {
        if (text.CmpNoCase(w.word) == 0) {
            w.post(request->address, request->connectionId);
            return;
        }
    }

    if (text.Upper().StartsWith(settings::kHookNamePrefix)) {
        // A hook definition, "key=command". It is split before anything from
        // the server is filled in, so no serial can move the split, reach
        // another key or add to the command: in the key "$SERVER_SERIAL$" is
        // the server part the hooks are looked up by, escaped as a key part
        // (so the hook runs for this server and no other), in the command
        // the serial as one quoted shell word.
        const int equals = text.Find('=');
        wxString key = equals == wxNOT_FOUND ? text : text.Left(equals);
        wxString command = equals == wxNOT_FOUND ? wxString() : text.Mid(equals + 1);
        for (wxString* part : {&key, &command}) {
            fillIds(*part, device);
            part->Replace("$ADDRESS$", wxString::Format("%u", device.address));
        }
        key.Replace("$SERVER_SERIAL$", serverPart);
        command.Replace("$SERVER_SERIAL$", hooks::shellQuote(device.serverSerial));
        const wxString definition = equals == wxNOT_FOUND ? key : key + "=" + command;
        bus::post<EventId::SetConfigEntry>(AddressConnIdStringPayload(device.address, device.connectionId, definition));
        return;
    }

    wxString custom = text;
    fillIds(custom, device);
    bus::post<EventId::SendCustomEvent>(AddressConnIdStringPayload(device.address, device.connectionId, custom));
}
