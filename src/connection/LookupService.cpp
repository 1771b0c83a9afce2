/*
 * Connects a server finder to the bus in both directions. Orders to start, stop or refresh come in
 * as events and are passed to the concrete finder's own methods, while a server it finds goes out
 * as an event that carries the transport.
 */
#include "LookupService.h"

#include "Payloads.h"
#include "Transport.h"

// The bus payloads this subsystem defines are values the bus can carry.
#define ORV_CHECK_ConnectionPayload(cls) ORV_CHECK_PAYLOAD(cls)
#include "PayloadCheck.h"

LookupService::LookupService(Application* app, const wxString& serviceName, const wxString& serviceDescription)
    : application(app), name(serviceName), description(serviceDescription) {
    bindings.bind(EventId::LookupStateControl, &LookupService::handleLookupStateControl, this);
}

LookupService::~LookupService() = default;

void LookupService::unbindEvents() { bindings.unbindAll(); }

void LookupService::serverFound(std::unique_ptr<Transport> transport, const wxString& text, FoundText kind) {
    // Refused during shutdown, the event frees the transport as it goes.
    bus::post<EventId::ServerFound>(LookupStateChangePayload(std::move(transport), this, text, kind));
}

void LookupService::handleLookupStateControl(wxThreadEvent& event) {
    // Skipped before any return, so an order meant for another finder, or one with an unknown
    // action, still reaches the other handlers.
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
