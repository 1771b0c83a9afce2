/*
 * Turns a connection record into XML attributes and back. One field list drives both directions:
 * run with a Writer it stores the members as attributes, run with a Reader it fills them from
 * attributes, so the two forms cannot drift apart. The element and text functions are thin
 * wrappers around those two passes.
 */
#include "ConnectionEvent.h"

#include <tinyxml2.h>

#include "XmlFields.h"

namespace {

// A field added to the class reaches the XML only when it is listed here. Renaming an attribute
// changes what is written and what is recognised on reading at once.
ORV_XML_FIELDS(ConnectionEvent) {
    // The attribute order of the client-state report; readers go by name.
    v.number("connectionId", p.connectionId);
    v.flag("secure", p.secure);
    v.number("serverMajor", p.serverMajor);
    v.number("serverMinor", p.serverMinor);
    v.number("serverRevision", p.serverRevision);
    v.flag("remoteAdmin", p.remoteAdmin);
    v.text("serverName", p.serverName);
    v.text("interfaceName", p.interfaceName);
    v.text("hostname", p.hostname);
    v.text("serverSerial", p.serverSerial);
    v.number("state", p.state);
    v.time("connectedTime", p.connectedTime);
    v.text("host", p.host);
    v.signedNumber("port", p.port);
    v.flag("error", p.error);
    // The array's size sets the expected length: 16 bytes are 24 base64 characters, while the 4 of
    // zelvioPin are 8.
    v.bytes("uuid", p.uuid, "Failed to base64 decode uuid (%s)");
    v.bytes("transportId", p.transportId, "Failed to base64 decode transportId (%s)");
    v.flag("zelvioEnabled", p.zelvioEnabled);
    v.flag("zelvioAvailable", p.zelvioAvailable);
    v.bytes("zelvioId", p.zelvioId, "Failed to base64 decode zelvioId (%s)");
    v.bytes("zelvioPin", p.zelvioPin, "Failed to base64 decode zelvioPin (%s)");
    v.signedByte("zelvioAuthorized", p.zelvioAuthorized);
}

}  // namespace

// Members already hold their defaults when the reader runs, so a missing connectedTime stays -1.
ConnectionEvent::ConnectionEvent(const tinyxml2::XMLElement& element) {
    xmlfields::Reader reader(element);
    fields(*this, reader);
}

void ConnectionEvent::writeXML(tinyxml2::XMLElement& element) const {
    xmlfields::Writer writer(element);
    fields(*this, writer);
}

tinyxml2::XMLElement* ConnectionEvent::toXML(tinyxml2::XMLDocument& doc) const {
    // The element belongs to doc, as tinyxml2 nodes do, and must not be used after doc is gone.
    return xmlfields::newElement(doc, kElementName, [this](tinyxml2::XMLElement& e) { writeXML(e); });
}

bool ConnectionEvent::fromXML(const wxString& text, ConnectionEvent* out) {
    // Assigns a whole new record, so attributes missing from the text reset their fields in out to
    // the defaults.
    return xmlfields::readElement(text, [out](const tinyxml2::XMLElement& e) { *out = ConnectionEvent(e); });
}

wxString connectionStateText(ConnectionState state, bool error) {
    // Closed, Created and None also fall to the last case. Connecting with an error gives
    // "Connecting (error)".
    const char* format = state == ConnectionState::Connected    ? "Connected%s"
                         : state == ConnectionState::Connecting ? "Connecting%s"
                                                                : "Logged in%s";
    return wxString::Format(format, error ? " (error)" : "");
}
