#pragma once
// The base of every server finder. A finder reports each server it finds with
// serverFound (ServerFound, 12), handing over a transport to it; the
// ConnectionManager owns the finders and turns what they report into
// connections.
//
// Every finder answers LookupStateControl (20) when the order's name is empty
// or its own: action 0 start, 1 stop, 2 refresh. The event always goes on to
// the other finders.

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

#include "EventBus.h"
#include "HandOver.h"

class Application;
class Transport;

// What the text a finder reports a server by tells apart.
enum class FoundText {
    // The server: a manual entry, the name a server is published under. A
    // server found again by the same finder under the same text is the one
    // already connected, for as long as its connection lasts.
    NamesTheServer,
    // Only where the link came from: the peer address of a link a server
    // made to this client. Servers behind one address share it, so it tells
    // a server apart only until its hello has said which server it is.
    NamesTheLinksOrigin,
};

class LookupService : public wxEvtHandler {
public:
    // Binds LookupStateControl (main thread).
    LookupService(Application* app, const wxString& name, const wxString& description);
    ~LookupService() override;

    // Unbinds every event handler the finder bound; called by the manager on
    // the main thread before it deletes the finders. Finders that bind more
    // bind it through `bindings` or override this and call the base.
    virtual void unbindEvents();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;

    const wxString& getName() const { return name; }
    const wxString& getDescription() const { return description; }

    // Reports a server: posts ServerFound with the transport (the receiver
    // takes it) and the text that identifies the server. Any thread.
    void serverFound(std::unique_ptr<Transport> transport, const wxString& text,
                     FoundText kind = FoundText::NamesTheServer);

    void handleLookupStateControl(wxThreadEvent& event);

protected:
    Application* application;
    wxString name;
    wxString description;
    bus::Bindings bindings;
};

// What serverFound posts (ServerFound): a found server and the transport to it.
class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload() = default;
    // `owned`: a std::unique_ptr to the transport. (A template, so that the
    // transport's class need only be known where a payload is made.)
    template <class Owned>
    LookupStateChangePayload(Owned owned, LookupService* lookupService, const wxString& description,
                             FoundText kind = FoundText::NamesTheServer)
        : transport(std::unique_ptr<Transport>(std::move(owned))),
          lookupService(lookupService),
          description(description),
          kind(kind) {}

    // Whoever handles the event takes the transport; an event nobody takes it
    // from frees it when its last copy goes.
    HandOver<std::unique_ptr<Transport>> transport;
    LookupService* lookupService = nullptr;  // not owned
    wxString description;
    FoundText kind = FoundText::NamesTheServer;
};

// Creates the finders the manager owns, in the order they are kept. Given the
// application; the factory starts those that must run at once. The default
// (an empty function) creates none: discovery plugs its finders in here, and
// tests pass stand-ins.
using LookupServiceFactory = std::function<std::vector<std::unique_ptr<LookupService>>(Application*)>;
