#include "ConnectionEvent.h"

#include <tinyxml2.h>

#include "XmlFields.h"

namespace {

ORV_XML_FIELDS(ConnectionEvent) {
    v.text("serverName", p.serverName);
    v.text("interfaceName", p.interfaceName);
    v.text("hostname", p.hostname);
    v.text("host", p.host);
    v.text("serverSerial", p.serverSerial);
    v.number("serverMajor", p.serverMajor);
    v.number("serverMinor", p.serverMinor);
    v.number("serverRevision", p.serverRevision);
    v.flag("remoteAdmin", p.remoteAdmin);
    v.signedNumber("port", p.port);
    v.flag("error", p.error);
    v.flag("secure", p.secure);
    v.number("connectionId", p.connectionId);
    v.number("state", p.state);
    v.time("connectedTime", p.connectedTime);
    v.bytes("uuid", p.uuid, "Failed to base64 decode uuid (%s)");
    v.bytes("transportId", p.transportId, "Failed to base64 decode transportId (%s)");
    v.flag("zelvioAvailable", p.zelvioAvailable);
    v.flag("zelvioEnabled", p.zelvioEnabled);
    v.bytes("zelvioId", p.zelvioId, "Failed to base64 decode zelvioId (%s)");
    v.bytes("zelvioPin", p.zelvioPin, "Failed to base64 decode zelvioPin (%s)");
    v.number("zelvioAuthorized", p.zelvioAuthorized);
}

}  // namespace

ConnectionEvent::ConnectionEvent(const tinyxml2::XMLElement& element) {
    xmlfields::Reader reader(element);
    fields(*this, reader);
}

void ConnectionEvent::writeXML(tinyxml2::XMLElement& element) const {
    xmlfields::Writer writer(element);
    fields(*this, writer);
}
