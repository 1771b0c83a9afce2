#include "EventInjection.h"

#include <tinyxml2.h>
#include <wx/log.h>

#include <cstring>
#include <memory>

#include "EventBus.h"
#include "Payloads.h"
#include "XmlFields.h"

namespace {

// The classes that cross the process boundary with "EVT", by element name.
#define ORV_INJECTABLE_PAYLOADS(X) \
    X(QualifiedAddressPayload)     \
    X(StringPayload)               \
    X(IgnoreDevicePayload)         \
    X(AddressConnIdStringPayload)  \
    X(SetDeviceNicknamePayload)    \
    X(ToggleAutoUsePayload)        \
    X(RenameServerPayload)         \
    X(HostPortPayload)             \
    X(ReversePayload)

// Reads `element` into a payload of its class and sets it on `event`; false
// for an element name that is no injectable class.
bool setPayload(wxThreadEvent& event, const char* name, const wxString& element) {
#define ORV_TRY_CLASS(Class)                                    \
    if (std::strcmp(name, #Class) == 0) {                       \
        Class payload;                                          \
        if (!payload.fromXML(element)) return false;            \
        event.SetPayload(payload);                              \
        return true;                                            \
    }
    ORV_INJECTABLE_PAYLOADS(ORV_TRY_CLASS)
#undef ORV_TRY_CLASS
    return false;
}

wxString refuse(const wxString& reply) {
    wxLogWarning("IPC EVT refused: %s", reply);
    return reply;
}

// The element alone, as its payload's reader expects one element.
wxString printElement(const tinyxml2::XMLElement& element) {
    tinyxml2::XMLPrinter printer;
    element.Accept(&printer);
    return wxString::FromUTF8(printer.CStr());
}

}  // namespace

namespace injection {

bool isInjectableClass(const char* elementName) {
#define ORV_IS_CLASS(Class) \
    if (std::strcmp(elementName, #Class) == 0) return true;
    ORV_INJECTABLE_PAYLOADS(ORV_IS_CLASS)
#undef ORV_IS_CLASS
    return false;
}

}  // namespace injection

wxString injectSerializedEvent(const wxString& xml) {
    const wxScopedCharBuffer utf8 = xml.utf8_str();
    tinyxml2::XMLDocument doc;
    if (utf8.length() == 0 || doc.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS)
        return refuse("ERROR:XML load failed");
    // Only the first top-level element counts.
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (!root) return refuse("ERROR:XML holds no element");

    const char* name = root->Name();
    const long id = xmlfields::leadingLong(root->Attribute("eventId"));
    const eventids::Info* info = eventids::find(static_cast<int>(id));
    if (!info || id != info->id) return refuse(wxString::Format("ERROR: Unknown event id %ld", id));

    // Handlers read the class their id carries: an event reaches them only
    // with exactly that class, or with none when the id carries nothing.
    const bool known = injection::isInjectableClass(name);
    const bool matches = known ? (info->carries == EventCarries::Payload && std::strcmp(info->payloadClass, name) == 0)
                               : info->carries == EventCarries::None;
    if (!matches)
        return refuse(wxString::Format("ERROR: Event %ld (%s) does not carry \"%s\"", id, info->name,
                                       wxString::FromUTF8(name)));

    std::unique_ptr<wxThreadEvent> event(bus::makeEvent(static_cast<EventId>(id)));
    if (known && !setPayload(*event, name, printElement(*root)))
        return refuse("ERROR:XML load failed");
    if (!bus::queue(event.release())) return refuse("ERROR: client is shutting down");
    return "OK";
}
