/*
 * Turns the client's connection table and its settings into the replies of the control channel, as
 * plain text or as XML, and reads the XML form back. The reports on servers and devices visit the
 * table, either building their text inside the visit or copying one record out and formatting it
 * afterwards. Small helpers settle which auto-use switch applies, who holds a device and what a
 * caller may see, so that the list, the single-device text and the XML agree. The XML writer and
 * the parser share element and attribute names and have to change together.
 */
#include "ClientReports.h"

#include <arpa/inet.h>
#include <tinyxml2.h>

#include <ctime>

#include "Application.h"
#include "SettingKeys.h"
#include "Base58.h"
#include "ControlledClient.h"
#include "DeviceAddresses.h"
#include "DeviceUses.h"
#include "Globals.h"
#include "LogLine.h"
#include "ServerAddresses.h"
#include "Settings.h"
#include "XmlFields.h"

namespace {

// The USB class code for hubs. It is compared with the class of the first interface alone.
constexpr uint8_t kHubClass = 9;

// The list and the XML document both filter with this, so they leave out the same devices. The
// single-device text does not, so a hub asked for by its address is still described.
bool isHub(const DeviceEvent& device) { return device.firstInterfaceClass == kHubClass; }

const char* onOff(bool on) { return on ? "on" : "off"; }

// The server's record shows the device held by this client (a record of a
// device nobody holds names no client).
bool isHeldHere(const DeviceEvent& device) { return !device.clientId.empty() && device.isHeldByThisClient(); }

// The auto-use switch that applies to a device, by the order in which they
// win: every device, the server, this model on this port, this model, this port.
wxString autoUseOf(ControlledClient& client, Application& application, const ConnectionEvent& connection,
                   const DeviceEvent& device) {
    const settings::AutoUseKeys keys(client.serverKey(connection), device.idProduct, device.idVendor, device.address);
    // Reads one switch at a time, so the tests below stop at the first that is on and the later
    // ones are not read.
    auto on = [&](const settings::AutoUseKey& key) { return settings::isOn(settings::read(&application, key)); };
    // With both the server's and the port's switch on, the answer is "server". These words go out
    // unchanged as the "autoUse" attribute of the XML, so readers of that document depend on their
    // spelling.
    if (on(keys.all)) return "all";
    if (on(keys.server)) return "server";
    if (on(keys.devicePort)) return "devicePort";
    if (on(keys.device)) return "device";
    if (on(keys.port)) return "port";
    // listDevicesText compares with this exact word. If it changed here alone, each listed device
    // would get the auto-use star.
    return "not-set";
}

// The address of the client that holds a device: IPv4 unless that is zero.
wxString boundClientAddress(const DeviceEvent& device) {
    // The longest IPv6 text needs 46 bytes with its terminator, so either family fits.
    char text[64] = {};
    const bool v4 = device.boundConnectionIp != std::array<uint8_t, 4>{};
    const void* raw = v4 ? static_cast<const void*>(device.boundConnectionIp.data())
                         : static_cast<const void*>(device.boundConnectionIp6.data());
    // The family and the pointer must come from the same test, as inet_ntop reads 4 bytes for
    // AF_INET and 16 for AF_INET6. On failure it returns null and the address is left empty.
    if (!::inet_ntop(v4 ? AF_INET : AF_INET6, raw, text, sizeof text)) return wxString();
    return wxString(text);
}

// The connection as an unprivileged caller may see it: no rendezvous PIN.
ConnectionEvent forAudience(const ConnectionEvent& connection, Audience audience) {
    // Works on a copy, since the argument is the live record in the connection table and has to
    // keep its PIN.
    ConnectionEvent shown = connection;
    if (audience != Audience::Owner) shown.zelvioPin = {};
    return shown;
}

wxString base58Of(const uint8_t* data, std::size_t size) { return base58Encode(data, size); }

// Text from a server or a device as a text reply carries it: a line break or
// a terminal's escape sequence in a name must not start a line of its own or
// reach the caller's terminal.
wxString shown(const wxString& text) { return escapeControlCharacters(text); }

}  // namespace

// Fills the document during one visit of the table, so that all servers and devices in it come
// from the same moment, and prints it after the visit.
wxString clientStateXML(ControlledClient& client, Application& application, Audience audience) {
    // The document owns the elements made from it and frees them with itself, so the raw pointers
    // below need no delete and must not outlive it.
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* state = doc.NewElement("state");
    doc.InsertEndChild(state);
    client.servers().visit([&](const ServerDirectory::Table& table) {
        for (const auto& [id, server] : table) {
            tinyxml2::XMLElement* serverElement = doc.NewElement("server");
            state->InsertEndChild(serverElement);
            // The PIN is blanked before the record becomes XML, so a caller who is not the owner
            // gets an element made from the blanked copy.
            tinyxml2::XMLElement* connection = forAudience(server.connection, audience).toXML(doc);
            // The address is added on top of what the record writes itself, which is why
            // parseClientState reads "ip" apart from the ConnectionEvent. SetAttribute copies the
            // text, so the temporary buffer may end with the statement.
            connection->SetAttribute("ip",
                                     xmlfields::xmlSafeText(application.getConnectionIPAsString(id)).utf8_str().data());
            serverElement->InsertEndChild(connection);
            for (const DeviceEvent& device : server.devices) {
                if (isHub(device)) continue;
                tinyxml2::XMLElement* element = device.toXML(doc);
                // Devices without a name from the operating system get no "comPortName" attribute
                // at all, rather than an empty one.
                auto name = server.osDeviceNames.find(device.address);
                if (name != server.osDeviceNames.end()) {
                    const wxString safe = xmlfields::xmlSafeText(name->second);
                    const wxScopedCharBuffer utf8 = safe.utf8_str();  // points into `safe`
                    // SetAttribute needs a real C string, so a null buffer is replaced by an empty
                    // text.
                    element->SetAttribute("comPortName", utf8.data() ? utf8.data() : "");
                }
                // Looks the switch up with the table's own record, not the copy with the PIN
                // blanked, so the result does not depend on who asks.
                element->SetAttribute("autoUse", autoUseOf(client, application, server.connection, device).utf8_str().data());
                serverElement->InsertEndChild(element);
            }
        }
    });
    return xmlfields::print(doc);
}

// Mirrors clientStateXML: one report for each "server" element, in document order, with the
// attributes added there read back beside the records they were added to.
bool parseClientState(const wxString& xml, std::vector<ServerReport>* servers) {
    tinyxml2::XMLDocument doc;
    // The element pointers used below point into `doc`, which therefore has to live until the
    // loops are done.
    const tinyxml2::XMLElement* state = xmlfields::parseSingleElement(doc, xml);
    if (!state || std::string(state->Name()) != "state") return false;
    // Cleared only once the root has been accepted, so the caller's list is unchanged when the
    // function returns false.
    servers->clear();
    for (const tinyxml2::XMLElement* server = state->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        // A "server" element without a connection still yields a report, with a default connection
        // and an empty address, so reports and elements stay one to one.
        ServerReport report;
        if (const tinyxml2::XMLElement* c = server->FirstChildElement(ConnectionEvent::kElementName)) {
            report.connection = ConnectionEvent(*c);
            report.ip = xmlfields::textFromUTF8(c->Attribute("ip"));
        }
        for (const tinyxml2::XMLElement* d = server->FirstChildElement(DeviceEvent::kElementName); d;
             d = d->NextSiblingElement(DeviceEvent::kElementName))
            report.devices.push_back({DeviceEvent(*d), xmlfields::textFromUTF8(d->Attribute("comPortName")),
                                      xmlfields::textFromUTF8(d->Attribute("autoUse"))});
        servers->push_back(std::move(report));
    }
    return true;
}

// Builds the lines inside one visit. How a server is written depends on the others in the table,
// so both lists of servers are made from the whole table before the first line.
wxString listDevicesText(ControlledClient& client, Application& application) {
    wxString text;
    client.servers().visit([&](const ServerDirectory::Table& table) {
        const deviceaddress::Servers servers = deviceaddress::serversOf(table);
        const serveraddress::Servers linked = serveraddress::serversOf(table, application);
        // These two iterators run in step with the loop over the table and rely on both lists
        // having its entries in its order. Each must advance exactly once per pass: a server
        // skipped before the increments would give all later servers their neighbour's name.
        auto named = servers.begin();
        auto link = linked.begin();
        for (const auto& [id, server] : table) {
            const ConnectionEvent& c = server.connection;
            const wxString serverPart = deviceaddress::serverPart(*named++, servers);
            // The star on a server line stands for that server's own switch. With only the switch
            // for all devices on, the server lines stay bare while the device lines below them are
            // starred.
            const bool serverMarked = settings::isOn(
                settings::read(&application, settings::autoUseServerKey(client.serverKey(c))));
            // The pair SERVER RENAME takes back: a host name that would name
            // another server there, or that a request cannot carry, gives way
            // to the address the link uses.
            text += wxString::Format("%s (%s:%d) %s\n", shown(c.serverName), serveraddress::hostText(*link++, linked),
                                     static_cast<int>(c.port), serverMarked ? "*" : "");
            for (const DeviceEvent& d : server.devices) {
                if (isHub(d)) continue;
                // Any of the five switches earns the star; which one it was shows in the XML
                // document, not here.
                const bool marked = autoUseOf(client, application, c, d) != "not-set";
                wxString localName;
                auto name = server.osDeviceNames.find(d.address);
                // The trailing space belongs to the optional part, so a line without a local name
                // has no gap: "(COM3) Printer" against "Printer".
                if (name != server.osDeviceNames.end()) localName = "(" + shown(name->second) + ") ";
                // Held as this client's own record of the device's use
                // says, also before the server's record of it comes.
                const bool heldHere = DeviceUses::shownHeld(
                    DeviceUses::phaseIn(application.deviceUses(), id, d.address), isHeldHere(d));
                // The order of the tests matters. Our own hold comes first because it may be known
                // while the server's record still names no client, and the hidden case comes
                // before the one that prints the holder's id and address.
                wxString inUse;
                if (heldHere)
                    inUse = "(In-use by you)";
                else if (d.clientId.empty())
                    inUse = wxString();
                else if (d.hideClientInfo)
                    inUse = "(In-use by someone)";
                else
                    inUse = "(In-use by:" + shown(d.clientId) + wxString::Format(" at %s)", boundClientAddress(d));
                // A nickname replaces the product name when there is one. A marked device named
                // Printer with no local name starts as "  *--> Printer (", followed by its
                // address.
                text += wxString::Format("  %s--> %s%s (%s) %s\n", marked ? "*" : " ", localName,
                                         shown(d.nickname.empty() ? d.product : d.nickname),
                                         deviceaddress::text(serverPart, id, d.address),
                                         inUse);
            }
        }
    });
    return text;
}

// Wraps the device list with a heading and the state of the global switches, which are read after
// the table visit has ended.
wxString listText(ControlledClient& client, Application& application, bool isService) {
    wxString text = wxString::Format("%s IPC, below are the available devices:\n", kClientName);
    text += "(Value in brackets = address, * = Auto-Use)\n\n";
    text += listDevicesText(client, application);
    // Passes the client's own auto-find state along with the read. helpText does the same when it
    // has a client, so the two replies agree.
    text += wxString::Format("\nAuto-Find currently %s\n",
                             onOff(settings::read(&application, settings::AutoFind, client.autoFindEnabled())));
    text += wxString::Format("Auto-Use All currently %s\n", onOff(settings::read(&application, settings::AutoUseAll)));
    text += wxString::Format("Reverse Lookup currently %s\n",
                             onOff(settings::read(&application, settings::ReverseLookup)));
    text += wxString::Format("Reverse SSL Lookup currently %s\n",
                             onOff(settings::read(&application, settings::SSLReverseLookup)));
    text += wxString::Format("%s %s running as a service", kClientName, isService ? "is" : "not");
    return text;
}

// Finds the device and its address text during the visit, then formats from a copy, because a
// pointer into the table would not be valid after it.
wxString deviceInfoText(ControlledClient& client, Application& application, uint16_t connectionId, uint32_t address) {
    wxString serverPart;
    std::optional<DeviceEvent> found;
    client.servers().visit([&](const ServerDirectory::Table& table) {
        auto it = table.find(connectionId);
        if (it == table.end()) return;
        for (const DeviceEvent& d : it->second.devices)
            if (d.address == address) {
                // The server part is worked out here, while the table can be read, since it takes
                // all servers into account. It uses the same calls as the list, so the address
                // printed is the one LIST shows.
                const deviceaddress::Servers servers = deviceaddress::serversOf(table);
                serverPart = deviceaddress::serverPart(
                    {connectionId, it->second.connection.hostname, it->second.connection.port}, servers);
                found = d;
                return;
            }
    });
    // An unknown connection and an unknown device both end here, so the caller cannot tell them
    // apart by the reply.
    if (!found) return wxString();
    const DeviceEvent& d = *found;
    wxString text = wxString::Format("ADDRESS: %s\n", deviceaddress::text(serverPart, connectionId, address));
    // The ids are padded to four hex digits: 0x46d is written as 0x046d.
    text += wxString::Format("VENDOR: %s\nVENDOR ID: 0x%04x\n", shown(d.vendor), static_cast<unsigned>(d.idVendor));
    text += wxString::Format("PRODUCT: %s\nPRODUCT ID: 0x%04x\n", shown(d.product), static_cast<unsigned>(d.idProduct));
    // The serial and nickname lines appear only when there is something to show, so a reader has
    // to go by the labels and not by line numbers.
    if (!d.deviceSerial.empty()) text += wxString::Format("SERIAL: %s\n", shown(d.deviceSerial));
    if (!d.nickname.empty()) text += wxString::Format("NICKNAME: %s\n", shown(d.nickname));
    text += "IN USE BY: ";
    // Applies the same test as the list, combining this client's record of the use with the
    // server's, so both replies name the same holder while a request is under way.
    if (DeviceUses::shownHeld(DeviceUses::phaseIn(application.deviceUses(), connectionId, address), isHeldHere(d)))
        text += "YOU\n";
    else if (d.clientId.empty())
        text += "NO ONE\n";
    else if (d.hideClientInfo)
        text += "SOMEONE";
    else
        text += wxString::Format("%s AT %s%s\n", shown(d.clientId), boundClientAddress(d),
                                 d.boundClientHostname.empty()
                                     ? wxString()
                                     : wxString::Format(" (%s)", shown(d.boundClientHostname)));
    return text;
}

wxString serverInfoText(ControlledClient& client, Application& application, uint16_t connectionId,
                        Audience audience) {
    // The visit hands back a copy of the record, so the rest runs after it and can ask the
    // application about the connection by its id.
    const std::optional<ConnectionEvent> found =
        client.servers().visit([&](const ServerDirectory::Table& table) -> std::optional<ConnectionEvent> {
            const auto it = table.find(connectionId);
            if (it == table.end()) return std::nullopt;
            return it->second.connection;
        });
    if (!found) return wxString();
    // This is the full record, PIN included, and it does not pass through forAudience. Any line
    // added below that prints more of it has to check the audience itself.
    const ConnectionEvent& c = *found;
    wxString text = wxString::Format("NAME: %s\n", shown(c.serverName));
    text += wxString::Format("VERSION: %d.%d.%d\n", c.serverMajor, c.serverMinor, c.serverRevision);
    text += "STATE: " + connectionStateText(c.state, c.error) + "\n";
    const wxString security =
        c.secure ? " (" + shown(application.getSSLPeerInfoString(c.connectionId)) + ")" : wxString();
    text += wxString::Format("ADDRESS: %s%s (%s)\n", shown(c.host), security,
                             shown(application.getConnectionIPAsString(c.connectionId)));
    text += wxString::Format("PORT: %d\n", static_cast<int>(c.port));
    // A time of zero leaves the field blank. Otherwise it is the difference to the present:
    // connected at 1000 and asked at 1090 gives "90 sec".
    const wxString connectedFor =
        c.connectedTime != 0
            ? wxString::Format("%ld sec", static_cast<long>(static_cast<int64_t>(std::time(nullptr)) - c.connectedTime))
            : wxString();
    text += wxString::Format("CONNECTED FOR: %s\n", connectedFor);
    text += wxString::Format("CONNECTION ID: %u\n", static_cast<unsigned>(c.connectionId));
    text += wxString::Format("INTERFACE: %s\n", shown(c.interfaceName));
    // The label is written either way, but the serial itself is shown only for a connection that
    // has a connect time.
    text += wxString::Format("SERIAL NUMBER: %s\n", c.connectedTime != 0 ? shown(c.serverSerial) : wxString());
    // Availability is tested first, then whether it is enabled, and only then who asks. The id is
    // shown to everyone who gets that far.
    if (!c.zelvioAvailable)
        text += "ZELVIO: not available\n";
    else if (!c.zelvioEnabled)
        text += "ZELVIO: not enabled\n";
    else if (audience == Audience::Owner)
        text += wxString::Format("ZELVIO: %s-%s", base58Of(c.zelvioId.data(), c.zelvioId.size()),
                                 base58Of(c.zelvioPin.data(), c.zelvioPin.size()));
    else
        // The PIN opens the server to anyone who has it: only its id is shown.
        text += wxString::Format("ZELVIO: %s", base58Of(c.zelvioId.data(), c.zelvioId.size()));
    return text;
}

// The client may be null. Only the auto-find state and the program path depend on it, and both
// have a fallback: on, and the plain program name.
wxString helpText(ControlledClient* client, Application& application) {
    const bool autoUseAll = settings::read(&application, settings::AutoUseAll);
    const bool autoFind = settings::read(&application, settings::AutoFind, client ? client->autoFindEnabled() : true);
    const bool reverse = settings::read(&application, settings::ReverseLookup);
    const bool sslReverse = settings::read(&application, settings::SSLReverseLookup);
    // Gives the state the command would switch to, not the present one: with auto-use on, the help
    // says "Turn auto-use all devices off".
    auto turn = [](bool on) { return on ? "off" : "on"; };
    struct Entry {
        wxString description;
        wxString command;
        // Entries that leave this out are printed in quotes; an entry sets it to false to print
        // its command bare.
        bool quoted = true;
    };
    // This is text only and has no tie to the command table, so a new command shows up in the help
    // only when it is added here too. The array is built on each call because four descriptions
    // depend on the present switches.
    const Entry entries[] = {
        {"List devices", "LIST"},
        {"Get the detailed full client state as an XML Document", "GET CLIENT STATE", false},
        {"Use a device", "USE,<address>[,password]"},
        {"Stop using a device", "STOP USING,<address>"},
        {"Stop using all devices on all clients", "STOP USING ALL[,<address>[:port] | <Zelvio address>]"},
        {"Stop using all devices just for this client", "STOP USING ALL LOCAL"},
        {"Device Information", "DEVICE INFO,<address>"},
        {"Server Information", "SERVER INFO,<server name>"},
        {"Set device nickname", "DEVICE RENAME,<address>,<nickname>"},
        {"Rename server", "SERVER RENAME,<hubaddress:port>,<new name>"},
        {wxString::Format("Turn auto-use all devices %s", turn(autoUseAll)), "AUTO USE ALL"},
        {"Turn Auto-use all devices on this hub on/off", "AUTO USE HUB,<server name>"},
        {"Turn Auto-use any device on this port on/off", "AUTO USE PORT,<address>"},
        {"Turn Auto-use this device on any port on/off", "AUTO USE DEVICE,<address>"},
        {"Turn Auto-use this device on this port on/off", "AUTO USE DEVICE PORT,<address>"},
        {"Clear all auto-use settings", "AUTO USE CLEAR ALL"},
        {"Specify server to connect to", "MANUAL HUB ADD,<address>[:port] | <Zelvio address>"},
        {"Remove a manually specified hub", "MANUAL HUB REMOVE,<address>[:port] | <Zelvio address>"},
        {"Remove all manually specified hubs", "MANUAL HUB REMOVE ALL"},
        {"Add a reverse client to the server", "ADD REVERSE,<server serial>,<client address[:port]>"},
        {"Remove a reverse client from the server", "REMOVE REVERSE,<server serial>,<client address[:port]>"},
        {"List all reverse clients", "LIST REVERSE,<server serial>"},
        {"List manually specified hubs", "MANUAL HUB LIST"},
        {"Get path of the client log", "GET LOG PATH"},
        {"Clear client log", "CLEAR LOG"},
        {"Set a custom device event", "CUSTOM EVENT,<address>,<event>"},
        {wxString::Format("Turn auto-find %s", turn(autoFind)), "AUTOFIND"},
        {wxString::Format("Turn reverse lookup %s", turn(reverse)), "REVERSE"},
        {wxString::Format("Turn reverse SSL lookup %s", turn(sslReverse)), "SSLREVERSE"},
        {"Shutdown the client", "EXIT"},
        {"Help", "HELP"},
    };
    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     kClientName, kClientVersion);
    for (const Entry& e : entries)
        text += wxString::Format("%s:\n    %s\n", e.description, e.quoted ? "\"" + e.command + "\"" : e.command);
    const wxString program = client ? client->programPath() : wxString("orvclient");
    text += wxString::Format("\nE.g: To get a list of devices, %s -t \"LIST\"", program);
    text += wxString::Format("\nE.g: Use a device, %s -t \"USE,QNAP.114\"", program);
    return text;
}
