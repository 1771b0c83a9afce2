/*
 * Converts a device record to XML attributes and back through a single field list, visited by a
 * Writer to store the members and by a Reader to load them. The constructor, writeXML, toXML and
 * fromXML each only choose the direction and supply or find the element. Because both passes use
 * the same names and kinds of value, whatever is written can be read back by the same code.
 */
#include "DeviceEvent.h"

#include <tinyxml2.h>

#include "XmlFields.h"

namespace {

// Each entry pairs an attribute name with a member, and the method chosen sets the text form.
// Changing either affects elements stored or sent in the earlier form, whose values would then be
// skipped or read differently.
ORV_XML_FIELDS(DeviceEvent) {
    v.text("vendor", p.vendor);
    v.text("product", p.product);
    v.number("idVendor", p.idVendor);
    v.number("idProduct", p.idProduct);
    // Has a form of its own, unlike the plain numbers around it, so the two calls are not
    // interchangeable.
    v.address("address", p.address);
    v.number("connectionId", p.connectionId);
    v.number("state", p.state);
    v.text("serverSerial", p.serverSerial);
    v.text("serverName", p.serverName);
    v.text("serverInterfaceName", p.serverInterfaceName);
    v.text("deviceSerial", p.deviceSerial);
    // isHeldByThisClient compares this array with the next one, so a record read back needs both
    // to give the same result.
    v.bytes("connectionUUID", p.connectionUUID, "Failed to base64 decode connectionUUID (%s)");
    v.bytes("boundConnectionUUID", p.boundConnectionUUID, "Failed to base64 decode boundConnectionUUID, (%s)");
    // The IPv4 and IPv6 addresses are separate attributes of 4 and 16 raw bytes, not dotted or
    // colon text.
    v.bytes("boundConnectionIp", p.boundConnectionIp, "Failed to base64 decode boundConnectionIp (%s)");
    v.bytes("boundConnectionIp6", p.boundConnectionIp6, "Failed to base64 decode boundConnectionIp6 (%s)");
    v.text("boundClientHostname", p.boundClientHostname);
    v.text("nickname", p.nickname);
    v.text("clientId", p.clientId);
    v.number("numConfigurations", p.numConfigurations);
    v.number("numInterfacesInFirstConfiguration", p.numInterfacesInFirstConfiguration);
    v.number("firstInterfaceClass", p.firstInterfaceClass);
    v.number("firstInterfaceSubClass", p.firstInterfaceSubClass);
    v.number("firstInterfaceProtocol", p.firstInterfaceProtocol);
    v.flag("hideClientInfo", p.hideClientInfo);
    v.flag("badSerial", p.badSerial);
    v.number("parentHubPort", p.parentHubPort);
    v.number("parentHubAddress", p.parentHubAddress);  // read like the ids, not like `address`
    v.bytes("parentHubContainerID", p.parentHubContainerID, "Failed to base64 decode parentHubContainerID (%s)");
    v.number("parentHubContainerIDPrefix", p.parentHubContainerIDPrefix);
    v.bytes("containerID", p.containerID, "Failed to base64 decode containerID (%s)");
    v.number("containerIDPrefix", p.containerIDPrefix);
    v.number("numPorts", p.numPorts);
    // Kept as the text it arrived in; no time conversion takes place here.
    v.text("boundTime", p.boundTime);
}

}  // namespace

// The body runs after the default member initialisers, which is what gives absent attributes their
// values.
DeviceEvent::DeviceEvent(const tinyxml2::XMLElement& element) {
    xmlfields::Reader reader(element);
    fields(*this, reader);
}

void DeviceEvent::writeXML(tinyxml2::XMLElement& element) const {
    xmlfields::Writer writer(element);
    // The object is const here and not in the constructor, so the field list has to compile for
    // both.
    fields(*this, writer);
}

tinyxml2::XMLElement* DeviceEvent::toXML(tinyxml2::XMLDocument& doc) const {
    // Ownership stays with doc even before the element is inserted, so the caller must not delete
    // it directly.
    return xmlfields::newElement(doc, kElementName, [this](tinyxml2::XMLElement& e) { writeXML(e); });
}

bool DeviceEvent::fromXML(const wxString& text, DeviceEvent* out) {
    // The record is built completely before it replaces the old one; nothing of the earlier
    // contents of out is merged in.
    return xmlfields::readElement(text, [out](const tinyxml2::XMLElement& e) { *out = DeviceEvent(e); });
}
