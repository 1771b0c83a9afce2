#include "LookupService.h"

#include "Payloads.h"
#include "Transport.h"

LookupService::LookupService(Application* app, const wxString& serviceName, const wxString& serviceDescription)
    : application(app), name(serviceName), description(serviceDescription) {
    bindings.bind(EventId::LookupStateControl, &LookupService::handleLookupStateControl, this);
}

LookupService::~LookupService() = default;

void LookupService::unbindEvents() { bindings.unbindAll(); }

void LookupService::serverFound(Transport* transport, const wxString& text) {
    LookupStateChangePayload found;
    found.transport = transport;
    found.lookupService = this;
    found.description = text;
    // Refused during shutdown: nobody will take the transport over.
    if (!bus::post<EventId::ServerFound>(found)) delete transport;
}

void LookupService::handleLookupStateControl(wxThreadEvent& event) {
    event.Skip();
    auto order = bus::payloadIf<LookupStateControlEvent>(event);
    if (!order || (!order->name.empty() && order->name != name)) return;
    switch (order->action) {
    case LookupStateControlEvent::kStart: start(); break;
    case LookupStateControlEvent::kStop: stop(); break;
    case LookupStateControlEvent::kRefresh: refresh(); break;
    default: break;
    }
}
