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
const char* const kInvalidConnection = "ERROR: Invalid connection id";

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

wxString joined(const std::vector<wxString>& each) {
    wxString list;
    for (const wxString& one : each) list += (list.empty() ? "" : ", ") + one;
    return list;
}

// The answer to a text that names several servers, so none: each of them
// as LIST shows it, by the address that names it alone.
wxString namesSeveral(const wxString& typed, const std::vector<wxString>& each) {
    return wxString::Format("ERROR: \"%s\" names %zu servers; name one by the address LIST shows for it: %s",
                            escapeControlCharacters(typed), each.size(), joined(each));
}

// The server lines of the servers `ids` names, in the table's order.
std::vector<wxString> serverLines(const std::vector<uint16_t>& ids, const serveraddress::Servers& servers) {
    std::vector<wxString> lines;
    for (const serveraddress::Server& s : servers)
        if (std::find(ids.begin(), ids.end(), s.connection.connectionId) != ids.end())
            lines.push_back(serveraddress::lineText(s, servers));
    return lines;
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
        const std::vector<wxString> each = serverLines(ids, servers);
        const wxString typed = trimmed(request.afterFirstComma());
        wxLogWarning("Server \"%s\" refused: %zu connected servers have that name or address (%s)",
                     escapeControlCharacters(typed), ids.size(), joined(each));
        return Failure(namesSeveral(typed, each));
    });
}

// Runs `act` on the device the first argument names; else answers why it
// names none (`invalid`, or the servers it names when it names several).
template <class Act>
wxString withAddress(IPCServer& server, ControlRequest& request, const char* invalid, Act act) {
    const Result<deviceaddress::Named> named = server.namedDevice(request.args[0], invalid);
    if (!named) return named.error();
    return act(named->address, named->connectionId);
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

// A serial is all a script gives the reverse-client commands, and servers
// prove nothing of who they are: each server that gives it takes an addition
// or a removal, as it always did, and a list comes from the first of them;
// the log says so when that is more than one. The connection ids of the
// servers that give it, in the table's order.
std::vector<uint16_t> serversGivingSerial(IPCServer& server, const wxString& serial, const wxString& taken) {
    if (!server.client) return {};
    return server.client->servers().visit([&](const ServerDirectory::Table& table) {
        const serveraddress::Servers servers = serveraddress::serversOf(table, server.application);
        std::vector<uint16_t> ids;
        for (const serveraddress::Server& s : servers)
            if (s.connection.serverSerial == serial) ids.push_back(s.connection.connectionId);
        if (ids.size() > 1)
            wxLogWarning("Server serial \"%s\": %zu connected servers give it, and %s: %s",
                         escapeControlCharacters(serial), ids.size(), taken, joined(serverLines(ids, servers)));
        return ids;
    });
}

// "ADD REVERSE" and "REMOVE REVERSE".
template <EventId Id>
wxString changeReverseClient(IPCServer& server, ControlRequest& request) {
    const wxString& serial = request.args[0];
    const wxString& clientText = request.args[1];
    if (serial.empty() || clientText.empty()) return kSpecifyReverse;
    (void)serversGivingSerial(server, serial, "each takes the request");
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
            const wxString& password = request.args[1];
            if (!server.client) {
                server.addListenFor(request, address, connectionId, 0);
                if (password.empty())
                    bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, connectionId));
                else
                    bus::post<EventId::SendDevicePassword>(
                        AddressConnIdStringPayload(address, connectionId, password));
                return wxString("OK");
            }
            // A second USE while one is on its way waits for the same
            // answer; one for a device this client holds answers at once.
            const Result<ControlledClient::UseWait> asked = server.client->askToUse(connectionId, address, password);
            if (!asked) return asked.error();
            if (asked->waits) server.addListenFor(request, address, connectionId, 0, asked->ticket);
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
    table.add("STOP USING ALL", [](IPCServer& server, ControlRequest& request) {
        const wxString& text = request.args[0];
        // Every server, or the servers the text names; it names one, or
        // the answer says why nothing was let go.
        if (text.empty() || !server.client) {
            bus::post<EventId::StopUsingAllOnServer>(StringPayload(text));
            return wxString("OK");
        }
        return server.client->servers().visit([&](const ServerDirectory::Table& table) {
            const serveraddress::Servers servers = serveraddress::serversOf(table, server.application);
            const std::vector<uint16_t> ids = serveraddress::namedForStopAll(text, servers);
            const std::vector<uint16_t> links = serveraddress::oneOfEachLink(ids, servers);
            if (links.empty()) {
                wxLogWarning("Stop using all devices of \"%s\" refused: it names no connected server",
                             escapeControlCharacters(text));
                return wxString::Format("ERROR: \"%s\" names no connected server", escapeControlCharacters(text));
            }
            if (links.size() > 1) {
                const std::vector<wxString> each = serverLines(links, servers);
                wxLogWarning("Stop using all devices of \"%s\" refused: %zu connected servers have that address (%s)",
                             escapeControlCharacters(text), links.size(), joined(each));
                return namesSeveral(text, each);
            }
            // Each link to the one server, which the text names by its address.
            for (const uint16_t id : ids) bus::post<EventId::StopUsingAllOnLink>(QualifiedAddressPayload(0, id));
            return wxString("OK");
        });
    });
    table.add("STOP USING ALL LOCAL", postBare<EventId::StopUsingAllLocal>());
    table.add("DEVICE INFO", [](IPCServer& server, ControlRequest& request) {
        return withAddress(server, request, kInvalidAddressLower, [&](uint32_t address, uint16_t connectionId) {
            return server.client ? deviceInfoText(*server.client, server.application, connectionId, address) : wxString();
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
        const int32_t port = static_cast<int32_t>(target.port);
        // The one server the pair names gets the rename, by its connection.
        const Result<std::vector<uint16_t>> named =
            server.client ? server.client->servers().visit([&](const ServerDirectory::Table& table)
                                                               -> Result<std::vector<uint16_t>> {
                const serveraddress::Servers servers = serveraddress::serversOf(table, server.application);
                const std::vector<uint16_t> ids = serveraddress::named(target, servers);
                const std::vector<uint16_t> links = serveraddress::oneOfEachLink(ids, servers);
                if (links.size() <= 1) return ids;
                const std::vector<wxString> each = serverLines(links, servers);
                wxLogWarning("Server address \"%s\" refused: %zu connected servers report the host name \"%s\" "
                             "with the port %ld (%s)",
                             escapeControlCharacters(request.args[0]), links.size(),
                             escapeControlCharacters(target.host), target.port, joined(each));
                return Failure(namesSeveral(request.args[0], each));
            })
                          : Result<std::vector<uint16_t>>(std::vector<uint16_t>());
        if (!named) return named.error();
        if (named->empty()) {
            // No connected server has that address now: each connection
            // judges the request by itself, as it always did.
            bus::post<EventId::SendRenameServerByHostPort>(
                RenameServerByHostnamePortEvent(target.host, port, request.args[1]));
            return wxString("OK");
        }
        for (uint16_t id : *named)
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
    // The list of one server: the link a connection id after the serial
    // names (the service's window names the one it was opened for), else
    // the first that gives the serial. The wait takes only that link's
    // answer, not a list another window asked of another server.
    table.add("LIST REVERSE", [](IPCServer& server, ControlRequest& request) {
        const wxString& serial = request.args[0];
        uint16_t link = 0;
        if (!request.args[1].empty()) {
            unsigned long id = 0;
            if (!request.args[1].ToULong(&id) || id == 0 || id > 0xFFFF ||
                wxString::Format("%lu", id) != request.args[1]) {
                wxLogWarning("IPC LIST REVERSE refused: \"%s\" is no connection id",
                             escapeControlCharacters(request.args[1]));
                return wxString(kInvalidConnection);
            }
            link = static_cast<uint16_t>(id);
        } else if (const std::vector<uint16_t> ids = serversGivingSerial(server, serial, "the first answers");
                   !ids.empty()) {
            link = ids.front();
        }
        server.addListWait(request, serial, link);
        if (link == 0)
            bus::post<EventId::SendListReverseClients>(StringPayload(serial));
        else
            bus::post<EventId::SendListReverseClientsOfLink>(ReversePayload(serial, wxString(), 0, link));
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

Result<deviceaddress::Named> IPCServer::namedDevice(const wxString& text, const wxString& invalid) {
    // The number form needs no table; a host name is looked up in the one
    // the reports print from.
    const auto named = [&](const ServerDirectory::Table* table) -> Result<deviceaddress::Named> {
        const deviceaddress::Servers servers = table ? deviceaddress::serversOf(*table) : deviceaddress::Servers();
        const Result<deviceaddress::Named, deviceaddress::Unnamed> device = deviceaddress::parse(text, servers);
        if (device) return *device;
        const deviceaddress::Unnamed& why = device.error();
        wxLogWarning("Device address \"%s\" refused: %s", escapeControlCharacters(text), why.reason);
        if (!table || why.servers.size() < 2) return Failure(invalid);
        // Each server with the address LIST shows for the device there.
        std::vector<wxString> each;
        for (const deviceaddress::Server& s : servers)
            if (std::find(why.servers.begin(), why.servers.end(), s.connectionId) != why.servers.end())
                each.push_back(wxString::Format(
                    "%s (%s)", escapeControlCharacters(table->at(s.connectionId).connection.serverName),
                    deviceaddress::text(deviceaddress::serverPart(s, servers), s.connectionId, why.address)));
        return Failure(namesSeveral(text, each));
    };
    if (!client || text.Find('.') == wxNOT_FOUND) return named(nullptr);
    return client->servers().visit([&](const ServerDirectory::Table& table) { return named(&table); });
}

void addCommandSet(CommandTable& table) {
    addDeviceCommands(table);
    addServerCommands(table);
    addClientCommands(table);
    addApplicationCommands(table);
}
