#pragma once
// The finders of a running client, as the connection manager creates and
// owns them, and the switches that turn them on and off.

#include <memory>
#include <vector>

#include "EventBus.h"
#include "LookupService.h"
#include "LookupOptions.h"
#include "Settings.h"

// The finders in the order the manager keeps them: auto-find for plain and
// for TLS servers (each starts at once when auto-find is on), the manual list
// (which reports its servers one second later) and the two reverse listeners
// (started here when their switch is on), and the rendezvous finder (whose
// refresh thread starts at once).
std::vector<std::unique_ptr<LookupService>> createLookupServices(Application* app, LookupOptions options);

// createLookupServices as the connection manager takes it.
LookupServiceFactory lookupServiceFactory(LookupOptions options);

// The user's switches for auto-find and the reverse listeners: ToggleAutoFind
// and AutoFindOff, ToggleReverseLookup and ToggleSSLReverseLookup flip (or
// clear) the setting and start or stop the finders concerned through
// LookupStateControl. Main thread; binds on construction.
class LookupSwitches {
public:
    explicit LookupSwitches(Application* app);

    void handleToggleAutoFind(wxThreadEvent& event);
    void handleAutoFindOff(wxThreadEvent& event);
    void handleToggleReverseLookup(wxThreadEvent& event);
    void handleToggleSSLReverseLookup(wxThreadEvent& event);

private:
    // Flips the switch `key` and starts (it was off) or stops (it was on) the named finders.
    void flip(const settings::Setting<settings::Type::Bool>& setting, std::initializer_list<const char*> finders);

    Application* application;
    bus::Bindings bindings;
};
