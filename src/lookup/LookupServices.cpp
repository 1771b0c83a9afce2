#include "LookupServices.h"

#include "Application.h"
#include "LiteLookupService.h"
#include "ManualLookupService.h"
#include "Payloads.h"
#include "ReverseLookupService.h"

std::vector<std::unique_ptr<LookupService>> createLookupServices(Application* app, LookupOptions options) {
    std::vector<std::unique_ptr<LookupService>> services;
    services.push_back(std::make_unique<LiteLookupService>(app, lookupnames::kBonjour, lookupnames::kBonjour,
                                                           "_orvusb._tcp", options));
    services.push_back(std::make_unique<LiteLookupService>(app, lookupnames::kBonjourSSL, lookupnames::kBonjourSSL,
                                                           "_ssl_orvusb._tcp", options));
    services.push_back(std::make_unique<ManualLookupService>(app));
    auto reverse = std::make_unique<ReverseLookupService>(app, options);
    if (reverse->switchedOn()) reverse->start();
    services.push_back(std::move(reverse));
    auto sslReverse = std::make_unique<SSLReverseLookupService>(app, options);
    if (sslReverse->switchedOn()) sslReverse->start();
    services.push_back(std::move(sslReverse));
    return services;
}

LookupServiceFactory lookupServiceFactory(LookupOptions options) {
    return [options](Application* app) { return createLookupServices(app, options); };
}

LookupSwitches::LookupSwitches(Application* app, LookupOptions lookupOptions) : application(app), options(lookupOptions) {
    bindings.bind(EventId::ToggleAutoFind, &LookupSwitches::handleToggleAutoFind, this);
    bindings.bind(EventId::AutoFindOff, &LookupSwitches::handleAutoFindOff, this);
    bindings.bind(EventId::ToggleReverseLookup, &LookupSwitches::handleToggleReverseLookup, this);
    bindings.bind(EventId::ToggleSSLReverseLookup, &LookupSwitches::handleToggleSSLReverseLookup, this);
}

void LookupSwitches::flip(const char* key, bool defaultValue, std::initializer_list<const char*> finders) {
    const bool wasOn = application->configReadBool(key, defaultValue);
    application->configWriteBool(key, !wasOn);
    for (const char* finder : finders)
        bus::post<EventId::LookupStateControl>(LookupStateControlEvent(
            finder, wasOn ? LookupStateControlEvent::kStop : LookupStateControlEvent::kStart));
}

void LookupSwitches::handleToggleAutoFind(wxThreadEvent& event) {
    event.Skip();
    flip(lookupkeys::kAutoFind, options.autoFindEnabled, {lookupnames::kBonjour, lookupnames::kBonjourSSL});
}

void LookupSwitches::handleAutoFindOff(wxThreadEvent& event) {
    event.Skip();
    application->configWriteBool(lookupkeys::kAutoFind, false);
    for (const char* finder : {lookupnames::kBonjour, lookupnames::kBonjourSSL})
        bus::post<EventId::LookupStateControl>(LookupStateControlEvent(finder, LookupStateControlEvent::kStop));
}

void LookupSwitches::handleToggleReverseLookup(wxThreadEvent& event) {
    event.Skip();
    flip(lookupkeys::kReverseLookup, lookupkeys::kReverseLookupDefault, {lookupnames::kReverse});
}

void LookupSwitches::handleToggleSSLReverseLookup(wxThreadEvent& event) {
    event.Skip();
    flip(lookupkeys::kSSLReverseLookup, lookupkeys::kReverseLookupDefault, {lookupnames::kSSLReverse});
}
