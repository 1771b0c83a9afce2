/*
 * Builds the client's server finders and carries out the user's switches for them. The two halves
 * share no pointers: a switch handler writes the setting and posts a LookupStateControl event that
 * carries a finder's name. The lookupnames constants used at creation and in the handlers
 * therefore have to stay in step.
 */
#include "LookupServices.h"

#include "Application.h"
#include "LiteLookupService.h"
#include "ManualLookupService.h"
#include "Payloads.h"
#include "ReverseLookupService.h"
#include "Settings.h"
#include "ZelvioLookupService.h"

std::vector<std::unique_ptr<LookupService>> createLookupServices(Application* app, LookupOptions options) {
    std::vector<std::unique_ptr<LookupService>> services;
    services.push_back(std::make_unique<LiteLookupService>(app, lookupnames::kBonjour, lookupnames::kBonjour,
                                                           "_orvusb._tcp", options));
    services.push_back(std::make_unique<LiteLookupService>(app, lookupnames::kBonjourSSL, lookupnames::kBonjourSSL,
                                                           "_ssl_orvusb._tcp", options));
    services.push_back(std::make_unique<ManualLookupService>(app));
    // The listener is started while the local pointer still owns it; after std::move into the
    // vector that pointer is null.
    auto reverse = std::make_unique<ReverseLookupService>(app, options);
    if (reverse->switchedOn()) reverse->start();
    services.push_back(std::move(reverse));
    auto sslReverse = std::make_unique<SSLReverseLookupService>(app, options);
    if (sslReverse->switchedOn()) sslReverse->start();
    services.push_back(std::move(sslReverse));
    services.push_back(std::make_unique<ZelvioLookupService>(app, options.rendezvousServerConnected));
    return services;
}

LookupServiceFactory lookupServiceFactory(LookupOptions options) {
    // The lambda keeps its own copy of the options, so it can run after this function has
    // returned. Each call copies them again, so the factory can be used repeatedly.
    return [options = std::move(options)](Application* app) { return createLookupServices(app, options); };
}

LookupSwitches::LookupSwitches(Application* app) : application(app) {
    // The handlers are bound to this object's address, so it has to stay in place while they are
    // bound.
    bindings.bind(EventId::ToggleAutoFind, &LookupSwitches::handleToggleAutoFind, this);
    bindings.bind(EventId::AutoFindOff, &LookupSwitches::handleAutoFindOff, this);
    bindings.bind(EventId::ToggleReverseLookup, &LookupSwitches::handleToggleReverseLookup, this);
    bindings.bind(EventId::ToggleSSLReverseLookup, &LookupSwitches::handleToggleSSLReverseLookup, this);
}

void LookupSwitches::flip(const settings::Setting<settings::Type::Bool>& setting,
                          std::initializer_list<const char*> finders) {
    // The old value decides both steps and is read before the write: on gives false and kStop, off
    // gives true and kStart. Finders named in one call get the same order, whatever state each is
    // in.
    const bool wasOn = settings::read(application, setting);
    settings::write(application, setting, !wasOn);
    for (const char* finder : finders)
        bus::post<EventId::LookupStateControl>(LookupStateControlEvent(
            finder, wasOn ? LookupStateControlEvent::kStop : LookupStateControlEvent::kStart));
}

void LookupSwitches::handleToggleAutoFind(wxThreadEvent& event) {
    event.Skip();
    flip(settings::AutoFind, {lookupnames::kBonjour, lookupnames::kBonjourSSL});
}

void LookupSwitches::handleAutoFindOff(wxThreadEvent& event) {
    event.Skip();
    // Unlike flip, this does not look at the old value, so repeating the event leaves auto-find
    // off and only posts kStop again.
    settings::write(application, settings::AutoFind, false);
    for (const char* finder : {lookupnames::kBonjour, lookupnames::kBonjourSSL})
        bus::post<EventId::LookupStateControl>(LookupStateControlEvent(finder, LookupStateControlEvent::kStop));
}

void LookupSwitches::handleToggleReverseLookup(wxThreadEvent& event) {
    event.Skip();
    flip(settings::ReverseLookup, {lookupnames::kReverse});
}

void LookupSwitches::handleToggleSSLReverseLookup(wxThreadEvent& event) {
    event.Skip();
    flip(settings::SSLReverseLookup, {lookupnames::kSSLReverse});
}
