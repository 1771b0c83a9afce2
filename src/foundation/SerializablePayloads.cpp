/*
 * Turns payloads into a single XML element and back. Both directions share one field list per
 * class: write() runs it with a Writer over a new element and prints the document, read() runs it
 * with a Reader over the parsed one. The macro near the end defines toXML and fromXML as calls of
 * these two templates; the latency class is spelled out by hand because it passes no event id.
 */
#include "SerializablePayloads.h"

#include <tinyxml2.h>

#include <type_traits>

#include "XmlFields.h"

// Each class's attributes in the order its element writes them. The same
// list reads them back.
namespace {

ORV_XML_FIELDS(QualifiedAddressPayload) {
    v.address("address", p.address);
    v.number("connectionId", p.connectionId);
}

ORV_XML_FIELDS(AddressConnIdStringPayload) {
    v.address("address", p.address);
    v.number("connectionId", p.connectionId);
    v.text("string", p.string);
}

ORV_XML_FIELDS(SetDeviceNicknamePayload) {
    v.address("address", p.address);
    v.number("connectionId", p.connectionId);
    v.number("idVendor", p.idVendor);
    v.number("idProduct", p.idProduct);
    v.text("deviceSerial", p.deviceSerial);
    v.text("nickname", p.nickname);
}

ORV_XML_FIELDS(ConnectionLatencyStatisticPayload) {
    v.number("connectionId", p.connectionId);
    v.real("latency", p.latency);
    v.text("connectionName", p.connectionName);
}

ORV_XML_FIELDS(HostPortPayload) {
    v.text("host", p.host);
    // The field is unsigned but goes out as a signed decimal, so 4294967295 would be written as
    // -1.
    v.signedNumber("port", p.port);
}

ORV_XML_FIELDS(StringPayload) {
    v.text("string", p.string);
}

ORV_XML_FIELDS(ToggleAutoUsePayload) {
    v.text("serverSerial", p.serverSerial);
    v.text("serverName", p.serverName);
    v.text("serverInterfaceName", p.serverInterfaceName);
    // Product comes before vendor here, unlike in the nickname and ignore lists; swapping the two
    // would change the written text.
    v.number("idProduct", p.idProduct);
    v.number("idVendor", p.idVendor);
    v.address("address", p.address);
    v.number("connectionId", p.connectionId);
    // An enum handled as a number, so renumbering DeviceState changes what an exchanged text
    // means.
    v.number("state", p.state);
}

ORV_XML_FIELDS(IgnoreDevicePayload) {
    v.number("idVendor", p.idVendor);
    v.number("idProduct", p.idProduct);
    v.number("connectionId", p.connectionId);
    v.text("deviceSerial", p.deviceSerial);
    v.flag("qualifyBySerial", p.qualifyBySerial);
}

ORV_XML_FIELDS(SendToGadgetPayload) {
    v.address("address", p.address);
    v.number("myConnectionId", p.myConnectionId);
    v.number("targetConnectionId", p.targetConnectionId);
}

// The connection of a request for one server's link, last and only when
// there is one: a request by serial alone reads as it always did.
template <class P, class V>
void connectionOfTheLink(P& p, V& v) {
    // Only the Writer gets this test. When reading, p is a fresh object whose connectionId is
    // still 0, so the same test would return before the attribute was read.
    if constexpr (std::is_same_v<V, xmlfields::Writer>) {
        if (p.connectionId == 0) return;
    }
    v.number("connectionId", p.connectionId);
}

ORV_XML_FIELDS(ReversePayload) {
    v.text("serverSerial", p.serverSerial);
    v.text("clientHost", p.clientHost);
    v.number("clientPort", p.clientPort);
    connectionOfTheLink(p, v);
}

ORV_XML_FIELDS(RenameServerPayload) {
    v.text("serverSerial", p.serverSerial);
    v.text("serverName", p.serverName);
    connectionOfTheLink(p, v);
}

ORV_XML_FIELDS(ToggleZelvioPayload) {
    v.text("serverSerial", p.serverSerial);
    v.flag("on", p.on);
    connectionOfTheLink(p, v);
}

template <class P>
wxString write(const P& payload, const int32_t* eventId) {
    tinyxml2::XMLDocument doc;
    // The event id goes in before the fields run, which keeps it the first attribute; a null
    // pointer leaves it out. The element belongs to doc, so doc has to outlive the writer.
    xmlfields::Writer writer(*xmlfields::beginElement(doc, P::kElementName, eventId));
    fields(payload, writer);
    return xmlfields::print(doc);
}

// All or nothing: the fields are read into a fresh object and taken over
// only once the document is known to be sound.
template <class P>
bool read(P& payload, const wxString& text) {
    // Owns the element that the reader looks into, so it must stay in scope until the fields are
    // read.
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* element = xmlfields::parseSingleElement(doc, text);
    if (!element) return false;
    P fresh;
    xmlfields::Reader reader(*element);
    fields(fresh, reader);
    payload = fresh;
    return true;
}

}  // namespace

// Here *this has the concrete class type, so the element name and field list are picked at compile
// time.
#define ORV_SERIALIZABLE_IMPL(Class)                                                        \
    wxString Class::toXML(int32_t eventId) const { return write(*this, &eventId); }       \
    bool Class::fromXML(const wxString& text) { return read(*this, text); }

ORV_SERIALIZABLE_IMPL(QualifiedAddressPayload)
ORV_SERIALIZABLE_IMPL(AddressConnIdStringPayload)
ORV_SERIALIZABLE_IMPL(SetDeviceNicknamePayload)
ORV_SERIALIZABLE_IMPL(HostPortPayload)
ORV_SERIALIZABLE_IMPL(StringPayload)
ORV_SERIALIZABLE_IMPL(ToggleAutoUsePayload)
ORV_SERIALIZABLE_IMPL(IgnoreDevicePayload)
ORV_SERIALIZABLE_IMPL(SendToGadgetPayload)
ORV_SERIALIZABLE_IMPL(ReversePayload)
ORV_SERIALIZABLE_IMPL(RenameServerPayload)
ORV_SERIALIZABLE_IMPL(ToggleZelvioPayload)

// The one class whose element carries no event id.
wxString ConnectionLatencyStatisticPayload::toXML(int32_t) const { return write(*this, nullptr); }
bool ConnectionLatencyStatisticPayload::fromXML(const wxString& text) { return read(*this, text); }
