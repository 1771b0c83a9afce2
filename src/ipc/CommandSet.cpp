// The command set of the control channel: device, server and discovery,
// client and configuration commands, each with its reply. Commands that act
// post an event to the part of the client that carries the action out; the
// reports are built here from the client's tables.

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <algorithm>

#include "Application.h"
#include "ClientReports.h"
#include "ControlCommands.h"
#include "ControlledClient.h"
#include "DeviceAddresses.h"
#include "EventBus.h"
#include "Globals.h"
#include "IPCServer.h"
#include "LogLine.h"
#include "Payloads.h"
#include "ServerAddresses.h"
#include "Settings.h"
#include "XmlFields.h"

namespace {

constexpr int kDefaultServerPort = 7575;
constexpr uint32_t kDefaultReversePort = 7573;

const char* const kInvalidAddress = "ERROR: Invalid address";
// The two device commands that always answered with a lower-case "invalid".
const char* const kInvalidAddressLower = "ERROR: invalid address";
const char* const kSpecifyReverse = "ERROR: Specify <server serial>,<client[:port]>";

long leadingNumber(const wxString& text) { return xmlfields::leadingLong(text.utf8_str().data()); }

bool isYes(const wxString& text) { return text.CmpNoCase("TRUE") == 0 || text == "1"; }

wxString trimmed(wxString text) { return text.Trim(true).Trim(false); }

Audience audienceOf(const ControlRequest& request) {
    return request.privileged ? Audience::Owner : Audience::Anyone;
}

// Entries of the manual server list; an empty list has none.
std::vector<wxString> manualHubEntries(Application& application) {
    const wxString list = settings::read(&application, settings::ManualHubs);
    std::vector<wxString> entries;
    if (list.empty()) return entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        entries.push_back(list.Mid(start, comma == wxString::npos ? wxString::npos : comma - start));
        if (comma == wxString::npos) break;
        start = comma + 1;
    }
    return entries;
}

// The server a SERVER INFO or AUTO USE HUB request names: its connection id,
// 0 when it names none, or, when it names several, the reply that says so
// with the pair of each as its LIST line shows it, which names it alone.
Result<uint16_t> serverNamedBy(IPCServer& server, const ControlRequest& request) {
    if (!server.client) return uint16_t{0};
    return server.client->servers().visit([&](const ServerDirectory::Table& table) -> Result<uint16_t> {
        const serveraddress::Servers servers = serveraddress::serversOf(table, server.application);
        const std::vector<uint16_t> ids = serveraddress::namedByNameOrPair(request, servers);
        if (ids.size() <= 1) return ids.empty() ? uint16_t{0} : ids.front();
        wxString each;
        for (const serveraddress::Server& s : servers) {
            if (std::find(ids.begin(), ids.end(), s.connection.connectionId) == ids.end()) continue;
            each += wxString::Format("%s%s (%s:%d)", each.empty() ? "" : ", ",
                                     escapeControlCharacters(s.connection.serverName),
                                     serveraddress::hostText(s, servers), static_cast<int>(s.connection.port));
        }
        const wxString typed = escapeControlCharacters(trimmed(request.afterFirstComma()));
        wxLogWarning("Server \"%s\" refused: %zu connected servers have that name or address (%s)", typed,
                     ids.size(), each);
        return Failure(wxString::Format("ERROR: \"%s\" names %zu servers; name one by the address LIST shows for it: %s",
                                        typed, ids.size(), each));
    });
}

// Runs `act` on the device the first argument names; `invalid` when it names none.
template <class Act>
wxString withAddress(IPCServer& server, ControlRequest& request, const char* invalid, Act act) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!server.parseAddress(request.args[0], &address, &connectionId)) return invalid;
    return act(address, connectionId);
}

template <EventId Id>
wxString postForAddress(IPCServer& server, ControlRequest& request, const wxString& text) {
    return withAddress(server, request, kInvalidAddress, [&](uint32_t address, uint16_t connectionId) {
        bus::post<Id>(AddressConnIdStringPayload(address, connectionId, text));
        return wxString("OK");
    });
}

// "AUTO USE PORT", "AUTO USE DEVICE", "AUTO USE DEVICE PORT".
template <EventId Id>
wxString postAutoUseToggle(IPCServer& server, ControlRequest& request) {
    return withAddress(server, request, kInvalidAddress, [](uint32_t address, uint16_t connectionId) {
        bus::post<Id>(QualifiedAddressPayload(address, connectionId));
        return wxString("OK");
    });
}

// "MANUAL HUB ADD" and "MANUAL HUB REMOVE".
template <EventId ZelvioId, EventId HostId>
wxString changeManualHub(IPCServer&, ControlRequest& request) {
    const wxString entry = trimmed(request.args[0]);
    if (isZelvioId(entry)) {
        bus::post<ZelvioId>(StringPayload(entry));
    } else {
        wxString host;
        int port = 0;
        splitHostPort(entry, host, port, kDefaultServerPort);
        bus::post<HostId>(HostPortPayload(host, static_cast<uint32_t>(port)));
    }
    return "OK";
}

// A serial is all a script gives these commands, and servers prove nothing
// of who they are: each server that gives it takes the request, as it always
// did, and the log says so when that is more than one.
void warnOfSharedSerial(IPCServer& server, const wxString& serial) {
    if (!server.client) return;
    server.client->servers().visit([&](const ServerDirectory::Table& table) {
        const serveraddress::Servers servers = serveraddress::serversOf(table, server.application);
        wxString each;
        size_t count = 0;
        for (const serveraddress::Server& s : servers) {
            if (s.connection.serverSerial != serial) continue;
            ++count;
            each += wxString::Format("%s%s (%s:%d)", each.empty() ? "" : ", ",
                                     escapeControlCharacters(s.connection.serverName),
                                     serveraddress::hostText(s, servers), static_cast<int>(s.connection.port));
        }
        if (count > 1)
            wxLogWarning("Server serial \"%s\": %zu connected servers give it, and each takes the request: %s",
                         escapeControlCharacters(serial), count, each);
    });
}

// "ADD REVERSE" and "REMOVE REVERSE".
template <EventId Id>
wxString changeReverseClient(IPCServer& server, ControlRequest& request) {
    const wxString& serial = request.args[0];
    const wxString& clientText = request.args[1];
    if (serial.empty() || clientText.empty()) return kSpecifyReverse;
    warnOfSharedSerial(server, serial);
    const size_t colon = clientText.rfind(':');
    wxString host = clientText;
    uint32_t port = kDefaultReversePort;
    if (colon != wxString::npos) {
        host = clientText.Left(colon);
        port = static_cast<uint32_t>(leadingNumber(clientText.Mid(colon + 1)));
    }
    bus::post<Id>(ReversePayload(serial, host, port));
    return "OK";
}

// "REVERSE" / "SSLREVERSE" with "" (flip), " ON" or " OFF": the toggle is
// posted only when it changes the switch to the one asked for.
template <EventId Id>
void addSwitchCommands(CommandTable& table, const wxString& word, const settings::Setting<settings::Type::Bool>& setting) {
    table.add(word, [](IPCServer&, ControlRequest&) {
        bus::post(Id);
        return wxString("OK");
    });
    for (const bool wanted : {true, false}) {
        table.add(word + (wanted ? " ON" : " OFF"), [&setting, wanted](IPCServer& server, ControlRequest&) {
            if (settings::read(&server.application, setting) != wanted) bus::post(Id);
            return wxString("OK");
        });
    }
}

template <EventId Id>
CommandHandler postBare() {
    return [](IPCServer&, ControlRequest&) {
        bus::post(Id);
        return wxString("OK");
    };
}

// Whether a device request can go out; a failure is the command's reply.
Result<> deviceRequestAllowed(IPCServer& server, bool use, uint16_t connectionId, uint32_t address) {
    return server.client ? server.client->deviceRequestAllowed(use, connectionId, address) : Result<>();
}

void addDeviceCommands(CommandTable& table) {
    // Both answer when the server has bound (released) the device: the wait
    // is registered before the request goes out. A request that cannot go
    // out answers at once with the reason, as nothing would end its wait.
    table.add("USE", [](IPCServer& server, ControlRequest& request) {
        return withAddress(server, request, kInvalidAddress, [&](uint32_t address, uint16_t connectionId) {
            if (const Result<> allowed = deviceRequestAllowed(server, true, connectionId, address); !allowed)
                return allowed.error();
            server.addListenFor(request, address, connectionId, 0);
            const wxString& password = request.args[1];
            if (password.empty())
                bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, connectionId));
            else
                bus::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(address, connectionId, password));
            return wxString("OK");
        });
    });
    table.add("STOP USING", [](IPCServer& server, ControlRequest& request) {
        return withAddress(server, request, kInvalidAddressLower, [&](uint32_t address, uint16_t connectionId) {
            // Any local user may let go of what this client holds; taking a
            // device from another client is for root and the client's user.
            const std::optional<DeviceEvent> device = server.reportedDevice(connectionId, address);
            if (!request.privileged && device && device->isInUse() && !device->isHeldByThisClient()) {
                wxLogWarning("IPC request \"%s\" refused: the device is another client's and the caller is neither "
                             "root nor the client's user",
                             request.word);
                return refusalText(request.word);
            }
            if (const Result<> allowed = deviceRequestAllowed(server, false, connectionId, address); !allowed) {
                // A client that may not release the device stops asking for
                // it: that is done at once, with no server answer to wait for.
                if (server.client && server.client->dropWaitingUse(connectionId, address)) return wxString("OK");
                return allowed.error();
            }
            server.addListenFor(request, address, connectionId, 1);
            bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(address, connectionId));
            return wxString("OK");
        });
    });
    table.add("STOP USING ALL", [](IPCServer&, ControlRequest& request) {
        bus::post<EventId::StopUsingAllOnServer>(StringPayload(request.args[0]));
        return wxString("OK");
    });
    table.add("STOP USING ALL LOCAL", postBare<EventId::StopUsingAllLocal>());
    table.add("DEVICE INFO", [](IPCServer& server, ControlRequest& request) {
        return withAddress(server, request, kInvalidAddressLower, [&](uint32_t address, uint16_t connectionId) {
            return server.client ? deviceInfoText(*server.client, connectionId, address) : wxString();
        });
    });
    table.add("DEVICE RENAME", [](IPCServer& server, ControlRequest& request) {
        return postForAddress<EventId::RenameDevice>(server, request, request.args[1]);
    });
    table.add("CUSTOM EVENT", [](IPCServer& server, ControlRequest& request) {
        return postForAddress<EventId::CustomDeviceEvent>(server, request, request.args[1]);
    });
    table.add("AUTO USE ALL", postBare<EventId::ToggleAutoUseAll>());
    table.add("AUTO USE HUB", [](IPCServer& server, ControlRequest& request) {
        const Result<uint16_t> named = serverNamedBy(server, request);
        if (!named) return named.error();
        // A name no connected server has switches nothing, as it always did.
        if (*named != 0) bus::post<EventId::AutoUseHub>(QualifiedAddressPayload(0, *named));
        return wxString("OK");
    });
    table.add("AUTO USE PORT", postAutoUseToggle<EventId::AutoUsePort>);
    table.add("AUTO USE DEVICE", postAutoUseToggle<EventId::AutoUseDevice>);
    table.add("AUTO USE DEVICE PORT", postAutoUseToggle<EventId::AutoUseDevicePort>);
    table.add("AUTO USE CLEAR ALL", [](IPCServer&, ControlRequest&) {
        bus::post<EventId::ClearAutoUse>(ClearAutoUsePayload("*"));
        return wxString("OK");
    });
}

void addServerCommands(CommandTable& table) {
    table.add("SERVER INFO", [](IPCServer& server, ControlRequest& request) {
        const Result<uint16_t> named = serverNamedBy(server, request);
        if (!named) return named.error();
        if (*named == 0 || !server.client) return wxString();
        return serverInfoText(*server.client, server.application, *named, audienceOf(request));
    });
    table.add("SERVER RENAME", [](IPCServer& server, ControlRequest& request) {
        // A port read as far as it goes, or cut to 32 bits, would be another
        // server's: "host:7575x" is no pair.
        const Result<serveraddress::Target> pair = serveraddress::renameTarget(request.args[0]);
        if (!pair) {
            wxLogWarning("Server address \"%s\" refused: %s", escapeControlCharacters(request.args[0]), pair.error());
            return wxString(kInvalidAddress);
        }
        const serveraddress::Target& target = *pair;
        const std::vector<uint16_t> named =
            server.client ? server.client->servers().visit([&](const ServerDirectory::Table& table) {
                return serveraddress::named(target, serveraddress::serversOf(table, server.application));
            })
                          : std::vector<uint16_t>();
        const int32_t port = static_cast<int32_t>(target.port);
        if (named.empty()) {
            // No connected server has that address now: each connection
            // judges the request by itself, as it always did.
            bus::post<EventId::SendRenameServerByHostPort>(
                RenameServerByHostnamePortEvent(target.host, port, request.args[1]));
            return wxString("OK");
        }
        if (named.size() > 1)
            wxLogWarning("Server address \"%s\": %zu connected servers report the host name \"%s\" with the port %ld; "
                         "each is renamed (LIST shows an address for each of them)",
                         request.args[0], named.size(), target.host, target.port);
        for (uint16_t id : named)
            bus::post<EventId::SendRenameServerByHostPort>(
                RenameServerByHostnamePortEvent(target.host, port, request.args[1], id));
        return wxString("OK");
    });
    table.add("MANUAL HUB ADD", changeManualHub<EventId::AddZelvioAddress, EventId::AddManualHub>);
    table.add("MANUAL HUB REMOVE", changeManualHub<EventId::RemoveZelvioAddress, EventId::RemoveManualHub>);
    table.add("MANUAL HUB REMOVE ALL", [](IPCServer& server, ControlRequest&) {
        for (const wxString& entry : manualHubEntries(server.application)) {
            if (isZelvioId(entry)) {
                bus::post<EventId::RemoveZelvioAddress>(StringPayload(entry));
                continue;
            }
            const size_t colon = entry.find(':');
            const wxString host = colon == wxString::npos ? entry : entry.Left(colon);
            const long port = colon == wxString::npos ? 0 : leadingNumber(entry.Mid(colon + 1));
            bus::post<EventId::RemoveManualHub>(HostPortPayload(host, static_cast<uint32_t>(port)));
        }
        return wxString("OK");
    });
    table.add("MANUAL HUB LIST", [](IPCServer& server, ControlRequest&) {
        wxString text;
        for (const wxString& entry : manualHubEntries(server.application)) text += entry + "\n";
        return text;
    });
    table.add("ADD REVERSE", changeReverseClient<EventId::SendAddReverseClient>);
    table.add("REMOVE REVERSE", changeReverseClient<EventId::SendRemoveReverseClient>);
    table.add("LIST REVERSE", [](IPCServer& server, ControlRequest& request) {
        server.addListWait(request, request.args[0]);
        bus::post<EventId::SendListReverseClients>(StringPayload(request.args[0]));
        return wxString();
    });
    table.add("AUTOFIND", postBare<EventId::ToggleAutoFind>());
    addSwitchCommands<EventId::ToggleReverseLookup>(table, "REVERSE", settings::ReverseLookup);
    addSwitchCommands<EventId::ToggleSSLReverseLookup>(table, "SSLREVERSE", settings::SSLReverseLookup);
}

void addClientCommands(CommandTable& table) {
    table.add("LIST", [](IPCServer& server, ControlRequest&) {
        if (!server.client) return wxString();
        return listText(*server.client, server.application, server.isService);
    });
    table.add("GET CLIENT STATE", [](IPCServer& server, ControlRequest& request) {
        if (!server.client) return wxString("<state/>\n");
        return clientStateXML(*server.client, server.application, audienceOf(request));
    });
    table.add("HELP", [](IPCServer& server, ControlRequest&) { return helpText(server.client, server.application); });
    table.add("SHOW", postBare<EventId::ShowMainFrame>());
    table.add("CLEAR LOG", postBare<EventId::ClearLog>());
    table.add("GET LOG PATH", [](IPCServer& server, ControlRequest&) { return server.application.getLogPath(); });
    table.add("CUSTOM COMMAND", [](IPCServer&, ControlRequest& request) {
        bus::post<EventId::CustomCommand>(StringPayload(request.receivedAfterFirstComma()));
        return wxString("OK");
    });
}

// The CONFIG commands name a key the user typed, its type and a value or a
// default: the one way to the settings by key text.
void addApplicationCommands(CommandTable& table) {
    using settings::Type;
    table.add("CONFIG_WRITE_STRING", [](IPCServer& server, ControlRequest& request) {
        settings::writeByKey(&server.application, request.args[0], Type::Text, request.afterSecondComma(), true);
        return wxString("OK");
    });
    table.add("CONFIG_WRITE_BOOL", [](IPCServer& server, ControlRequest& request) {
        settings::writeByKey(&server.application, request.args[0], Type::Bool, isYes(request.args[1]) ? "1" : "0",
                             true);
        return wxString("OK");
    });
    table.add("CONFIG_WRITE_INT", [](IPCServer& server, ControlRequest& request) {
        const int value = static_cast<int>(leadingNumber(request.args[1]));
        settings::writeByKey(&server.application, request.args[0], Type::Int, wxString::Format("%d", value),
                             isYes(request.args[2]));
        return wxString("OK");
    });
    table.add("CONFIG_READ_STRING", [](IPCServer& server, ControlRequest& request) {
        return settings::readByKey(&server.application, request.args[0], Type::Text, request.afterSecondComma());
    });
    const CommandHandler configReadIntReply = [](IPCServer& server, ControlRequest& request) {
        return settings::readByKey(&server.application, request.args[0], Type::Int,
                                   wxString::Format("%ld", leadingNumber(request.args[1])));
    };
    table.add("CONFIG_READ_LONG", configReadIntReply);
    table.add("CONFIG_READ_INT", configReadIntReply);
    table.add("CONFIG_READ_BOOL", [](IPCServer& server, ControlRequest& request) {
        const wxString on =
            settings::readByKey(&server.application, request.args[0], Type::Bool, isYes(request.args[1]) ? "1" : "0");
        return wxString(on == "1" ? "TRUE" : "FALSE");
    });
    table.add("GET_CONNECTION_IP_AS_STRING", [](IPCServer& server, ControlRequest& request) {
        return server.application.getConnectionIPAsString(static_cast<uint16_t>(leadingNumber(request.args[0])));
    });
    table.add("GET_SSL_PEER_INFO_STRING", [](IPCServer& server, ControlRequest& request) {
        return server.application.getSSLPeerInfoString(static_cast<uint16_t>(leadingNumber(request.args[0])));
    });
    table.add("DELETE_CONFIG_ON_EXIT", [](IPCServer& server, ControlRequest&) {
        if (server.client) server.client->setDeleteConfigOnExit();
        return wxString("OK");
    });
    table.add("HAS CMDLINE ARG", [](IPCServer& server, ControlRequest& request) {
        return wxString(server.application.hasCmdLineArg(request.args[0]) ? "TRUE" : "FALSE");
    });
}

}  // namespace

bool IPCServer::parseAddress(const wxString& text, uint32_t* address, uint16_t* connectionId) {
    // The number form needs no table; a host name is looked up in the one
    // the reports print from.
    const deviceaddress::Servers servers =
        client && text.Find('.') != wxNOT_FOUND
            ? client->servers().visit([](const ServerDirectory::Table& table) { return deviceaddress::serversOf(table); })
            : deviceaddress::Servers();
    const Result<deviceaddress::Named> named = deviceaddress::parse(text, servers);
    if (!named) {
        wxLogWarning("Device address \"%s\" refused: %s", text, named.error());
        return false;
    }
    if (named->sameHostName > 1)
        wxLogWarning("Device address \"%s\": %zu servers have this host name, the first (connection %u) is taken; "
                     "LIST shows an address for each of them",
                     text, named->sameHostName, static_cast<unsigned>(named->connectionId));
    *address = named->address;
    *connectionId = named->connectionId;
    return true;
}

void addCommandSet(CommandTable& table) {
    addDeviceCommands(table);
    addServerCommands(table);
    addClientCommands(table);
    addApplicationCommands(table);
}
