/*
 * Builds connection and device events with fixed defaults, sends them over the bus and reads the
 * resulting tree back. The builders return events by value and can be nested, as in
 * usedByUs(device(...)), which changes only a copy. Each post also pumps the bus, so a test can
 * look at the tree in the next statement. The window must be open before a test calls anything
 * that reaches the tree.
 */
#pragma once
// A main window driven by connection and device records, with helpers that
// build records and print the tree as one line of text:
//   "Server{Hub[24]{(Port 1) Mouse [11]}}" - each node's label, its icon
// index in brackets for device nodes, "*" after a bold label, its children in
// braces.

#include <string>

#include "BusRecorder.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "TreeItemData.h"
#include "WindowFixture.h"

class TreeTest : public WindowTest {
protected:
    static ConnectionEvent server(uint16_t id, const wxString& name, ConnectionState state = ConnectionEvent::kHelloAccepted,
                                  const wxString& serial = "SRV1", uint8_t major = 5, uint8_t minor = 0,
                                  uint8_t revision = 0) {
        ConnectionEvent c;
        c.connectionId = id;
        c.serverName = name;
        c.serverSerial = serial;
        c.host = "127.0.0.1";
        c.port = 7575;
        c.state = state;
        c.serverMajor = major;
        c.serverMinor = minor;
        c.serverRevision = revision;
        // The same first byte as the connectionUUID of the devices built below, so devices and
        // server belong to one connection.
        c.uuid[0] = 0x11;
        return c;
    }

    // A present device of connection `connection`, serial "SRV1", free.
    static DeviceEvent device(uint16_t connection, uint32_t address, const wxString& product, uint8_t interfaceClass = 0,
                              uint32_t parentHub = 0, uint8_t port = 0) {
        DeviceEvent d;
        d.connectionId = connection;
        d.address = address;
        d.product = product;
        d.vendor = "Maker";
        d.idVendor = 0x1234;
        // The product id follows the address, cut to 16 bits: address 3 gives 0x0003. Tests rely
        // on this in setting keys and question texts.
        d.idProduct = static_cast<uint16_t>(address);
        d.state = DeviceState::Free;
        d.serverSerial = "SRV1";
        d.serverName = "Lab";
        d.numConfigurations = 1;
        d.firstInterfaceClass = interfaceClass;
        d.parentHubAddress = parentHub;
        d.parentHubPort = port;
        d.connectionUUID[0] = 0x11;
        return d;
    }
    static DeviceEvent hub(uint16_t connection, uint32_t address, uint8_t ports, uint32_t parentHub = 0,
                           uint8_t port = 0) {
        // The interface class is what makes the device a hub; the number of ports is added
        // afterwards.
        DeviceEvent d = device(connection, address, "USB Hub", DeviceTreeItemData::kHubClass, parentHub, port);
        d.numPorts = ports;
        return d;
    }
    static DeviceEvent usedByUs(DeviceEvent d) {
        d.state = DeviceState::InUse;
        // A device in use counts as ours when the bound connection is its own connection.
        d.boundConnectionUUID = d.connectionUUID;
        return d;
    }
    static DeviceEvent usedElsewhere(DeviceEvent d, const wxString& client, const wxString& host) {
        d.state = DeviceState::InUse;
        // 0x99 differs from the 0x11 of our own connection, so the device counts as used by
        // another client.
        d.boundConnectionUUID[0] = 0x99;
        d.clientId = client;
        d.boundClientHostname = host;
        return d;
    }
    static DeviceEvent gone(DeviceEvent d) {
        d.state = DeviceState::Gone;
        return d;
    }

    void post(const ConnectionEvent& c) {
        bus::post<EventId::ConnectionChanged>(c);
        testbus::pump();
    }
    void post(const DeviceEvent& d) {
        bus::post<EventId::DeviceChanged>(d);
        testbus::pump();
    }
    void showHubs(uint16_t connection, bool on, const wxString& serial = "SRV1") {
        // The setting is stored before the rebuild is posted, because the rebuild has to find the
        // new value.
        stored::set(*application, "/General/ShowHubs." + serial, on ? "1" : "0");
        bus::postExtraLong(EventId::RebuildTree, connection);
        testbus::pump();
    }

    // Calls itself for each child, so the text nests as deep as the tree does.
    std::string shape(const wxTreeItemId& item) {
        std::string out = tree().GetItemText(item).utf8_string();
        // Appended piece by piece: GCC 12 at -O3 takes a text put in front
        // of a temporary string for an overlapping copy (-Wrestrict).
        if (dynamic_cast<DeviceTreeItemData*>(tree().GetItemData(item)))
            out.append("[").append(std::to_string(tree().GetItemImage(item))).append("]");
        if (tree().IsBold(item)) out += "*";
        // The false counts direct children only. A leaf ends here and gets no braces.
        if (tree().GetChildrenCount(item, false) == 0) return out;
        out += "{";
        // Each level of the recursion has its own cookie, so the walk over the children below
        // can't disturb this one.
        wxTreeItemIdValue cookie;
        bool first = true;
        for (wxTreeItemId child = tree().GetFirstChild(item, cookie); child.IsOk();
             child = tree().GetNextChild(item, cookie)) {
            if (!first) out += ",";
            first = false;
            out += shape(child);
        }
        return out + "}";
    }
    // The server nodes and everything below them.
    std::string shape() {
        std::string out;
        wxTreeItemIdValue cookie;
        // The root is only the starting point and is not printed.
        const wxTreeItemId root = tree().GetRootItem();
        for (wxTreeItemId child = tree().GetFirstChild(root, cookie); child.IsOk();
             child = tree().GetNextChild(root, cookie)) {
            if (!out.empty()) out += " | ";
            out += shape(child);
        }
        return out;
    }

    wxTreeItemId node(uint16_t connection, uint32_t address) {
        return gui->findDeviceItem(tree().GetRootItem(), connection, address);
    }
    // Null when there is no such node or its data is not a device record. The tree owns the
    // record, so the pointer must not be kept past the removal of its node.
    DeviceTreeItemData* record(uint16_t connection, uint32_t address) {
        const wxTreeItemId item = node(connection, address);
        return item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree().GetItemData(item)) : nullptr;
    }
};
