// The device tree builder: servers, hubs and devices as nodes, kept in step
// with the bus's connection and device records. Every operation runs on the
// main thread.
//
// A server chooses the addresses and parent-hub addresses of its devices. A
// confused or hostile one may name a device as its own parent hub, or two
// hubs as each other's parent; no node is ever moved under itself or under
// one of its own descendants: such a device stays at the server level, with
// a log record.

#include <wx/log.h>

#include <memory>
#include <vector>

#include "DeviceTreeRules.h"
#include "GUIController.h"
#include "LocalApplication.h"
#include "OrvTreeCtrl.h"
#include "Payloads.h"
#include "Settings.h"
#include "TreeIcons.h"
#include "TreeItemData.h"

namespace {

// One node while its subtree moves: what the node shows and a copy of its record.
struct TreeItemSnapshot {
    wxString text;
    // -1 is the toolkit's value for a node without an image.
    int image = -1;
    // Stays null for a node that carries no device record; the restored node then has none either.
    std::unique_ptr<DeviceTreeItemData> data;
    wxColour background;
    wxColour textColour;
    wxFont font;
    int state = wxTREE_ITEMSTATE_NONE;
    bool bold = false;
    std::vector<std::unique_ptr<TreeItemSnapshot>> children;
};

// The record of a node, or null for an invalid id, a node without data and a node whose data is of
// another kind, such as a server's. Callers can pass the result of a failed search straight in and
// test only the pointer.
DeviceTreeItemData* deviceData(const wxTreeCtrl& tree, const wxTreeItemId& item) {
    return item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree.GetItemData(item)) : nullptr;
}

// The hub identity of a record: its container id when set, else its address.
template <class Record>
bool sameHub(const DeviceEvent& a, const Record& b) {
    // Only `a` decides which comparison is used. With a container id set, the address is not
    // compared, so a hub reported first at address 5 and later at address 7 replaces its entry
    // instead of adding a second one.
    if (!isAllZero(a.containerID)) return a.containerID == b.containerID;
    return a.connectionId == b.connectionId && a.address == b.address;
}

}  // namespace

// Searches ------------------------------------------------------------------

namespace {

// Declared ahead because the two search templates call each other, one level of the tree per
// round.
template <class Pred>
wxTreeItemId findFrom(const wxTreeCtrl& tree, const wxTreeItemId& start, const Pred& pred);

// Below `item`: each child tested before its own children are searched.
template <class Pred>
wxTreeItemId findBelow(const wxTreeCtrl& tree, const wxTreeItemId& item, const Pred& pred) {
    if (!item.IsOk()) return wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk();
         child = tree.GetNextChild(item, cookie)) {
        // The first match in depth-first order ends the whole search, so where several nodes
        // match, the one highest up in the earliest branch wins.
        const wxTreeItemId found = findFrom(tree, child, pred);
        if (found.IsOk()) return found;
    }
    return wxTreeItemId();
}

// `start` itself, then below it.
template <class Pred>
wxTreeItemId findFrom(const wxTreeCtrl& tree, const wxTreeItemId& start, const Pred& pred) {
    if (!start.IsOk()) return wxTreeItemId();
    // A node without a device record is never given to `pred`, but its children are still
    // searched. That lets a search start at the root and pass through the server nodes.
    if (DeviceTreeItemData* data = deviceData(tree, start); data && pred(*data)) return start;
    return findBelow(tree, start, pred);
}

}  // namespace

// An address is unique only within one server, so both values are compared; this makes the root a
// valid `start`. The result is an invalid id when nothing matches.
wxTreeItemId GUIController::findDeviceItem(const wxTreeItemId& start, uint16_t connectionId,
                                           uint32_t address) const {
    return findFrom(*tree, start, [&](const DeviceTreeItemData& d) {
        return d.connectionId == connectionId && d.address == address;
    });
}

wxTreeItemId GUIController::findDeviceItemByContainer(const wxTreeItemId& start, uint16_t idVendor,
                                                      const std::array<uint8_t, 16>& containerID,
                                                      uint8_t prefix) const {
    return findFrom(*tree, start, [&](const DeviceTreeItemData& d) {
        return d.idVendor == idVendor && d.containerID == containerID && d.containerIDPrefix == prefix;
    });
}

// Compares the address alone, so `item` has to be a server's node or something below it: from the
// root, a device of another server with the same address could match. `item` itself is never
// returned.
wxTreeItemId GUIController::findHubItemByAddress(const wxTreeItemId& item, uint32_t address) const {
    return findBelow(*tree, item, [&](const DeviceTreeItemData& d) { return d.address == address; });
}

// The container counterpart of findHubItemByAddress. The prefix is part of the identity here: the
// same 16 bytes under another prefix are another device.
wxTreeItemId GUIController::findHubItemByContainer(const wxTreeItemId& item,
                                                   const std::array<uint8_t, 16>& containerID,
                                                   uint8_t prefix) const {
    return findBelow(*tree, item, [&](const DeviceTreeItemData& d) {
        return d.containerID == containerID && d.containerIDPrefix == prefix;
    });
}

// Not limited to direct children: the first node anywhere below `item` with this port number is
// returned, in depth-first order.
wxTreeItemId GUIController::findDeviceItemByPort(const wxTreeItemId& item, uint8_t port) const {
    return findBelow(*tree, item, [&](const DeviceTreeItemData& d) { return d.parentHubPort == port; });
}

// Walks up from `item` to the root, whose parent is an invalid id and ends the loop. An item
// counts as its own descendant, and an invalid `item` gives false. Moves rely on this test to keep
// the tree free of loops.
bool GUIController::isSameOrDescendant(const wxTreeItemId& item, const wxTreeItemId& ancestor) const {
    for (wxTreeItemId walk = item; walk.IsOk(); walk = tree->GetItemParent(walk))
        if (walk == ancestor) return true;
    return false;
}

// Settings -------------------------------------------------------------------

bool GUIController::hubsShownFor(const wxString& serverSerial) {
    // In the service's GUI the setting is not even read: hubs count as hidden for each server.
    if (application.isServiceGUI) return false;
    return settings::read(&application, showHubsKey(serverSerial));
}

// Labels ---------------------------------------------------------------------

void GUIController::updateDeviceItemLabel(const wxTreeItemId& item) {
    // Recomputes the whole label from the record, so code that changes a record has to call this
    // afterwards for the change to show. Nodes without a device record are left as they are.
    DeviceTreeItemData* r = deviceData(*tree, item);
    if (!r) return;
    // The use is looked up anew each time rather than kept current in the record, because the
    // label is built from it on the next line.
    r->use = DeviceUses::phaseIn(application.deviceUses(), r->connectionId, r->address);
    const DeviceLabel label = deviceLabel(*r, hubsShownFor(r->serverSerial));
    tree->SetItemText(item, label.text);
    tree->SetItemBold(item, label.bold);
}

void GUIController::refreshLabelsRecursive(const wxTreeItemId& item) {
    updateDeviceItemLabel(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie))
        refreshLabelsRecursive(child);
}

void GUIController::sortRecursively(const wxTreeItemId& item) {
    // Counts direct children only (the `false`), which is enough to stop at a leaf.
    if (tree->GetChildrenCount(item, false) == 0) return;
    // Sorted before the walk below starts, so that the cookie runs over an order that no longer
    // changes.
    tree->SortChildren(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie))
        sortRecursively(child);
}

// Moves ----------------------------------------------------------------------

namespace {

// Copies `item` and all below it into `parent.children`. The record is copied, not borrowed,
// because the tree destroys its own when the node is deleted. Children are visited in tree order,
// so the restored siblings keep their order.
void snapshotItem(const wxTreeCtrl& tree, const wxTreeItemId& item, TreeItemSnapshot& parent) {
    auto shot = std::make_unique<TreeItemSnapshot>();
    shot->text = tree.GetItemText(item);
    shot->image = tree.GetItemImage(item);
    if (DeviceTreeItemData* data = deviceData(tree, item)) shot->data = std::make_unique<DeviceTreeItemData>(*data);
    shot->background = tree.GetItemBackgroundColour(item);
    shot->textColour = tree.GetItemTextColour(item);
    shot->font = tree.GetItemFont(item);
    shot->state = tree.GetItemState(item);
    shot->bold = tree.IsBold(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        snapshotItem(tree, child, *shot);
    parent.children.push_back(std::move(shot));
}

// Appends the saved node as the last child of `parent`, then its children below it, and returns
// the new node's id. It empties the snapshot of its records, so a snapshot can be restored only
// once.
wxTreeItemId restoreSnapshot(wxTreeCtrl& tree, TreeItemSnapshot& shot, const wxTreeItemId& parent) {
    // The record now belongs to the new node.
    const wxTreeItemId item = tree.AppendItem(parent, shot.text, shot.image, shot.image, shot.data.release());
    tree.SetItemBackgroundColour(item, shot.background);
    tree.SetItemTextColour(item, shot.textColour);
    // A node that never had a font of its own may report an invalid one; setting that is skipped.
    if (shot.font.IsOk()) tree.SetItemFont(item, shot.font);
    if (shot.state != wxTREE_ITEMSTATE_NONE) tree.SetItemState(item, shot.state);
    tree.SetItemBold(item, shot.bold);
    for (auto& child : shot.children) restoreSnapshot(tree, *child, item);
    return item;
}

}  // namespace

// The toolkit has no call to move a node, so the subtree is copied, deleted and built again under
// `newParent`. Every id and record pointer into the old subtree is dead afterwards; only the
// returned id stands for the moved node. An invalid id comes back, with nothing changed, when the
// move is refused.
wxTreeItemId GUIController::moveSubtree(const wxTreeItemId& item, const wxTreeItemId& newParent) {
    if (!item.IsOk() || !newParent.IsOk()) return wxTreeItemId();
    // Deleting the node first would delete a parent that lies inside it.
    if (isSameOrDescendant(newParent, item)) return wxTreeItemId();
    // A nameless holder: snapshotItem adds to a parent's children, so the moved node ends up as
    // its only child, taken by front() below.
    TreeItemSnapshot container;
    snapshotItem(*tree, item, container);
    // Deletes the children as well, so the snapshot must be complete by now.
    tree->Delete(item);
    return restoreSnapshot(*tree, *container.children.front(), newParent);
}

// Device records ---------------------------------------------------------------

void GUIController::handleDeviceEvent(wxThreadEvent& event) {
    // Lets other handlers of the same event run too.
    event.Skip();
    const auto d = bus::payloadIf<DeviceEvent>(event);
    if (!d) return;
    // Hubs are remembered here whether or not they are shown. While they are hidden
    // updateDeviceTree makes no node for them, and handleRebuildTree needs this list to create
    // them when they are switched on.
    if (d->firstInterfaceClass == DeviceTreeItemData::kHubClass) {
        if (!isGone(d->state)) {
            auto it = std::find_if(deviceList.begin(), deviceList.end(),
                                   [&](const DeviceEvent& hub) { return sameHub(*d, hub); });
            if (it != deviceList.end())
                *it = *d;
            else
                deviceList.push_back(*d);
        } else {
            deviceList.remove_if([&](const DeviceEvent& hub) { return sameHub(*d, hub); });
        }
    }
    // Runs for hubs and other devices alike, after the list is up to date.
    updateDeviceTree(*d);
}

void GUIController::handleDeviceUseChanged(wxThreadEvent& event) {
    event.Skip();
    const auto use = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!use) return;
    const wxTreeItemId server = findConnectionItem(use->connectionId);
    if (!server.IsOk()) return;
    // Searched from the server down, since another server may use the same address. A placeholder
    // is passed over because it bears the address of a hub only named by its children, not a
    // device that reported itself.
    const wxTreeItemId node = findBelow(*tree, server, [&](const DeviceTreeItemData& d) {
        return d.address == use->address && !d.isHubPlaceholder();
    });
    if (node.IsOk()) updateDeviceItemLabel(node);
}

// Finds the node a record belongs to, by container id when it has one, else by address. This may
// be a placeholder: if a device naming hub 4 arrives first, parentHubNode makes a node with
// address 4, and the hub's own record later finds that node and fills it, keeping the children
// already there.
wxTreeItemId GUIController::findOwnNode(const wxTreeItemId& server, const DeviceEvent& d) const {
    return isAllZero(d.containerID) ? findHubItemByAddress(server, d.address)
                                    : findHubItemByContainer(server, d.containerID, d.containerIDPrefix);
}

// Finds the parent hub's node or creates one, so calling it can change the tree. Call it only when
// hasParentHub is true; otherwise address 0 would get a placeholder of its own.
wxTreeItemId GUIController::parentHubNode(const wxTreeItemId& server, const DeviceTreeItemData& d) {
    wxTreeItemId hub = isAllZero(d.parentHubContainerID)
                           ? findHubItemByAddress(server, d.parentHubAddress)
                           : findHubItemByContainer(server, d.parentHubContainerID, d.parentHubContainerIDPrefix);
    if (hub.IsOk()) return hub;
    auto* placeholder = new DeviceTreeItemData;
    placeholder->nickname = "Root Hub";
    placeholder->connectionId = d.connectionId;
    placeholder->firstInterfaceClass = DeviceTreeItemData::kHubClass;
    placeholder->address = d.parentHubAddress;
    placeholder->containerID = d.parentHubContainerID;
    placeholder->containerIDPrefix = d.parentHubContainerIDPrefix;
    placeholder->serverSerial = d.serverSerial;
    hub = tree->AppendItem(server, wxString(), treeicon::Hub, treeicon::Hub, placeholder);
    // The node was appended with an empty text; its label can be computed only once the record is
    // attached.
    updateDeviceItemLabel(hub);
    return hub;
}

// Compares like with like: containers when the parent's is set, else addresses, and those only if
// the device has no container either. With both containers zero, device 5 naming hub 5 is its own
// parent. Each call that finds this logs a warning.
bool GUIController::namesItselfAsParent(const DeviceTreeItemData& d) {
    if (d.parentHubAddress == 0) return false;
    const bool self = isAllZero(d.parentHubContainerID)
                          ? isAllZero(d.containerID) && d.parentHubAddress == d.address
                          : d.parentHubContainerID == d.containerID &&
                                d.parentHubContainerIDPrefix == d.containerIDPrefix;
    if (self)
        wxLogWarning("Server connection %u reports device %u as its own parent hub; shown at the server level",
                     d.connectionId, d.address);
    return self;
}

// Rules out only a device naming itself. Longer loops, such as two hubs naming each other, show
// only in the tree, so code that moves an existing node must also check isSameOrDescendant.
bool GUIController::hasParentHub(const DeviceTreeItemData& d) {
    // Address 0 names no hub: such a device sits at the server level whether
    // it arrives with hubs shown or is there when they are switched on.
    return d.parentHubAddress != 0 && !namesItselfAsParent(d);
}

// Call it with the old parent after a child has left. A hub that reported itself stays even when
// empty, and a server node is left alone because it has no device record.
void GUIController::removeEmptyPlaceholder(const wxTreeItemId& item) {
    DeviceTreeItemData* data = deviceData(*tree, item);
    if (data && data->isHubPlaceholder() && tree->GetChildrenCount(item, false) == 0) tree->Delete(item);
}

// Brings one record into the tree. A known device is updated in place and moved if its parent
// changed, a gone one is deleted, and an unknown one is appended. Records of a connection without
// a server node are dropped.
void GUIController::updateDeviceTree(const DeviceEvent& d) {
    const wxTreeItemId server = findConnectionItem(d.connectionId);
    if (!server.IsOk()) return;
    const bool hubs = hubsShownFor(d.serverSerial);
    if (d.firstInterfaceClass == DeviceTreeItemData::kHubClass && !hubs) return;

    const wxTreeItemId node = findOwnNode(server, d);
    if (node.IsOk() && !isGone(d.state)) {
        DeviceTreeItemData* record = deviceData(*tree, node);
        if (!record) {
            tree->Refresh();
            return;
        }
        // Updated in place, so the node keeps its id and children unless its parent turns out to
        // have changed.
        record->updateFromDeviceEvent(d);
        updateDeviceItemLabel(node);
        if (d.parentHubAddress == 0 || !hubs) {
            tree->Refresh();
            return;
        }
        // Read before the move, because `node` is no longer a valid id after it.
        const wxTreeItemId oldParent = tree->GetItemParent(node);
        // May append a placeholder at the server level, which is why the old parent is compared
        // only afterwards.
        wxTreeItemId target = hasParentHub(*record) ? parentHubNode(server, *record) : server;
        // Example: hub 3 already lies under hub 2, and a record now names 3 as the parent of 2.
        // The target is then inside the node to be moved, and moving would delete it along with
        // its new parent.
        if (isSameOrDescendant(target, node)) {
            wxLogWarning("Server connection %u reports hub %u as the parent of device %u, which is one of the "
                         "device's own descendants; shown at the server level",
                         d.connectionId, d.parentHubAddress, d.address);
            target = server;
        }
        // An unchanged parent is the usual case for a repeated record; skipping the move keeps the
        // node's id and place.
        if (target != oldParent) {
            moveSubtree(node, target);
            removeEmptyPlaceholder(oldParent);
        }
        tree->Refresh();
        return;
    }
    if (node.IsOk()) {
        // The parent has to be asked for before the node is deleted; it may be a placeholder that
        // has just lost its last child.
        const wxTreeItemId oldParent = tree->GetItemParent(node);
        tree->Delete(node);
        removeEmptyPlaceholder(oldParent);
        tree->Refresh();
        return;
    }
    // A device that left without ever having a node needs none now.
    if (isGone(d.state)) {
        tree->Refresh();
        return;
    }

    auto* record = new DeviceTreeItemData;
    record->updateFromDeviceEvent(d);
    // No check for loops is needed here: the new node is not in the tree yet, so it has no
    // descendants and the search cannot find it as its own hub.
    const wxTreeItemId parent = hubs && hasParentHub(*record) ? parentHubNode(server, *record) : server;
    int icon = chooseDeviceIcon(d);
    // Each hook may replace the icon; a later one sees what the earlier ones chose.
    for (auto& [registrant, hook] : deviceIconHooks) hook(d, &icon);
    const wxTreeItemId item = tree->AppendItem(parent, wxString(), icon, icon, record);
    updateDeviceItemLabel(item);
    tree->SortChildren(parent);
    if (settings::read(&application, settings::AutoExpandTree)) tree->ExpandAllChildren(server);
    tree->Refresh();
}

// Local device paths and extra texts ------------------------------------------------

void GUIController::handleOsDeviceBound(wxThreadEvent& event) {
    event.Skip();
    const auto p = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!p) return;
    // The first hook that returns true has dealt with the event itself; the remaining hooks and
    // the tree are then skipped.
    for (auto& [registrant, hook] : deviceBoundHooks)
        if (hook(*p)) return;
    const wxTreeItemId item = findDeviceItem(tree->GetRootItem(), p->connectionId, p->address);
    DeviceTreeItemData* record = deviceData(*tree, item);
    if (!record) return;
    // One device can have several paths, which are collected: "/dev/a" followed by "/dev/b" gives
    // "/dev/a,/dev/b".
    if (!record->osDeviceNames.empty()) record->osDeviceNames += ",";
    record->osDeviceNames += p->osDevicePath;
    updateDeviceItemLabel(item);
}

void GUIController::handleOsDeviceBoundUpdate(wxThreadEvent& event) {
    event.Skip();
    const auto p = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!p) return;
    // Replaces the earlier video path, unlike the list of names that handleOsDeviceBound extends.
    // An unknown device gives a null record and is ignored.
    if (DeviceTreeItemData* record = deviceData(*tree, findDeviceItem(tree->GetRootItem(), p->connectionId, p->address)))
        record->videoDevicePath = p->osDevicePath;
}

void GUIController::handleSetItemExtraText(wxThreadEvent& event) {
    event.Skip();
    const auto a = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!a) return;
    const wxTreeItemId item = findDeviceItem(tree->GetRootItem(), a->connectionId, a->address);
    DeviceTreeItemData* record = deviceData(*tree, item);
    if (!record) return;
    // Replaces the previous text, so an empty string removes it from the record.
    record->extraText = a->string;
    updateDeviceItemLabel(item);
}

// Hubs on and off ----------------------------------------------------------------

void GUIController::handleRebuildTree(wxThreadEvent& event) {
    event.Skip();
    // The event carries the connection id in its extra long; ids are 16 bits wide.
    const auto connectionId = static_cast<uint16_t>(event.GetExtraLong());
    const wxTreeItemId server = findConnectionItem(connectionId);
    if (!server.IsOk()) return;
    auto* serverData = dynamic_cast<ConnectionTreeItemData*>(tree->GetItemData(server));
    if (!serverData) return;

    if (settings::read(&application, showHubsKey(serverData->serverSerial))) {
        // Copies: updateDeviceTree does not touch the list, but stays safe if it did.
        const std::list<DeviceEvent> hubs = deviceList;
        // Hubs go in before the devices, so that devices find real hub nodes. The order among hubs
        // does not matter: one that arrives before its parent hub gets a placeholder there, which
        // the parent's record fills later.
        for (const DeviceEvent& hub : hubs) updateDeviceTree(hub);
        // Devices that could not go under their hub (it is the device itself
        // or lies inside it) stay at the server level; each child is handled once.
        std::vector<wxTreeItemId> stay;
        // Each round looks for one device to move and then starts over from the first child,
        // because a move deletes nodes and may append others, which a running cookie does not
        // survive. It ends because each round either takes a device off the server level or adds
        // it to `stay`.
        for (;;) {
            wxTreeItemId next;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree->GetFirstChild(server, cookie); child.IsOk();
                 child = tree->GetNextChild(server, cookie)) {
                DeviceTreeItemData* data = deviceData(*tree, child);
                // Hubs were already put in their places by updateDeviceTree above.
                if (!data || data->isHub()) continue;
                if (std::find(stay.begin(), stay.end(), child) != stay.end()) continue;
                next = child;
                break;
            }
            if (!next.IsOk()) break;
            // Not null: the search above passes over nodes without a record.
            DeviceTreeItemData* data = deviceData(*tree, next);
            wxTreeItemId hub = hasParentHub(*data) ? parentHubNode(server, *data) : server;
            if (hub == server || isSameOrDescendant(hub, next)) {
                if (hub != server)
                    wxLogWarning("Server connection %u reports hub %u as the parent of device %u, which is one of "
                                 "the device's own descendants; shown at the server level",
                                 data->connectionId, data->parentHubAddress, data->address);
                stay.push_back(next);
                continue;
            }
            moveSubtree(next, hub);
        }
    } else {
        // Dissolves one hub per round. A hub nested in another comes up to the server level with
        // its siblings and is found in a later round, so hubs at any depth disappear while their
        // devices stay.
        for (;;) {
            wxTreeItemId hub;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree->GetFirstChild(server, cookie); child.IsOk();
                 child = tree->GetNextChild(server, cookie)) {
                DeviceTreeItemData* data = deviceData(*tree, child);
                if (data && data->isHub()) {
                    hub = child;
                    break;
                }
            }
            if (!hub.IsOk()) break;
            wxTreeItemIdValue cookie2;
            // Asks for the first child anew each time, since moving one removes it from the hub;
            // the loop ends when the hub is empty.
            for (wxTreeItemId first = tree->GetFirstChild(hub, cookie2); first.IsOk();
                 first = tree->GetFirstChild(hub, cookie2))
                moveSubtree(first, server);
            // Only now, with no children left, can the hub be deleted without taking devices with
            // it.
            tree->Delete(hub);
        }
    }

    // Whether hubs are shown is an input of each label, so labels that did not move need computing
    // again too.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(server, cookie); child.IsOk();
         child = tree->GetNextChild(server, cookie))
        refreshLabelsRecursive(child);
    sortRecursively(server);
    // Moved nodes were built anew and the snapshot does not record which ones were open, so the
    // server's whole subtree is opened.
    tree->ExpandAllChildren(server);
}

// Tree behaviour ---------------------------------------------------------------------

void GUIController::handleTreeItemCollapse(wxTreeEvent& event) {
    event.Skip();
    const wxTreeItemId root = tree->GetRootItem();
    // Collapsing the root collapses everything below it. CollapseAll can raise this event for the
    // root again while it runs; the flag keeps that from starting another round.
    if (root.IsOk() && event.GetItem() == root && !collapsingAll) {
        collapsingAll = true;
        tree->CollapseAll();
        collapsingAll = false;
    }
}

// Keeps a multiple selection to one kind of node: as soon as one differs from the first, for
// instance a server among devices, the whole selection is dropped.
void GUIController::handleTreeSelectionChanged(wxTreeEvent& event) {
    event.Skip();
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    if (selected.size() < 2) return;
    auto kind = [this](const wxTreeItemId& item) {
        auto* data = dynamic_cast<TreeItemData*>(tree->GetItemData(item));
        // Nodes without data share the kind -1, so they match each other but no node whose type
        // differs from it.
        return data ? data->itemType : -1;
    };
    const int first = kind(selected[0]);
    for (size_t i = 1; i < selected.size(); ++i)
        if (kind(selected[i]) != first) {
            tree->UnselectAll();
            return;
        }
}
