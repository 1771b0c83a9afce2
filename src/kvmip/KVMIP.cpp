#include "KVMIP.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "ATXDongle.h"
#include "ConnectionEvent.h"
#include "EmbeddedFiles.h"
#include "EmulatorDongle.h"
#include "Globals.h"
#include "HubControlMenu.h"
#include "KVMDeviceIds.h"
#include "KVMPayloads.h"
#include "KVMTranslation.h"
#include "KVMViewer.h"
#include "LocalApplication.h"
#include "MessageBoxes.h"
#include "OrvTextEntryDialog.h"
#include "PulseAudioSession.h"
#include "Payloads.h"
#include "Settings.h"
#include "Translation.h"
#include "TreeHooks.h"
#include "WindowTypes.h"

namespace {

const wxString kSettingsLayoutUrl = wxString("memory:") + KVMIP::kSettingsLayoutName;

bool isAdapter(const OsDeviceBoundEventPayload& d, uint16_t product) {
    return d.idVendor == ADAPTER_VENDOR_ID && d.idProduct == product;
}

template <class Record>
bool sameKey(const Record& a, const OsDeviceBoundEventPayload& b) {
    return kvm::sameDevice(a, b.connectionId, b.address);
}

// Removes the first element with the device's key; true when there was one.
template <class Container>
bool removeFirst(Container& records, uint16_t connectionId, uint32_t address) {
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (kvm::sameDevice(*it, connectionId, address)) {
            records.erase(it);
            return true;
        }
    }
    return false;
}

// Replaces the record of the device, moving it to the end, or appends it.
template <class Container, class Record>
void replaceOrAppend(Container& records, const Record& d) {
    removeFirst(records, d.connectionId, d.address);
    records.push_back(d);
}

std::optional<wxString> askWithTextPrompt(wxWindow* parent, const wxString& message, const wxString& value) {
    OrvTextEntryDialog dialog(parent, message, value);
    return dialog.answer();
}

wxWindow* dialogParent() { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

std::optional<wxString> chooseFirmwareFile(const wxString& message, const wxString& defaultFile,
                                           const wxString& wildcard) {
    wxFileDialog dialog(dialogParent(), message, wxEmptyString, defaultFile, wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath();
}

void showFirmwareError(const wxString& text) {
    showMessageBox(text, wxOK | wxICON_ERROR, dialogParent());
}

}  // namespace

// A viewer and its window, which the toolkit may destroy on its own (at the
// end of the program): the weak reference notices.
struct KVMIP::Viewer {
    KVMViewerBase* viewer = nullptr;
    wxWeakRef<wxTopLevelWindow> window;
};

KVMIP::KVMIP(LocalApplication& app, Seams given)
    : translationBlock(kvmLanguageBlock()),
      application(app),
      directory{[&app](uint16_t connectionId, uint32_t address) {
                    const std::optional<DeviceEvent> d = app.servers().device(connectionId, address);
                    return d ? d->nickname : wxString();
                },
                [&app](uint16_t connectionId, uint32_t address) -> std::optional<kvm::DeviceDirectory::Found> {
                    const std::optional<DeviceEvent> d = app.servers().device(connectionId, address);
                    if (!d) return std::nullopt;
                    return kvm::DeviceDirectory::Found{d->idVendor, d->idProduct, d->deviceSerial};
                }},
      seams(std::move(given)),
      self(std::make_shared<KVMIP*>(this)) {
    if (!seams.askText) seams.askText = askWithTextPrompt;
    if (!seams.localPort)
        seams.localPort = [&app](uint16_t connectionId, uint32_t address) -> int {
            DriverControl* driver = app.driver();
            return driver ? driver->boundPort(connectionId, address) : 0;
        };
    if (!seams.hubMenu) seams.hubMenu = &HubControlMenu::make;
    if (!seams.firmware.chooseFile) seams.firmware.chooseFile = chooseFirmwareFile;
    if (!seams.firmware.showError) seams.firmware.showError = showFirmwareError;
    setFirmwareDialogs(seams.firmware);

    loadSettingsLayout();
    hubManager = std::make_unique<HubManager>(
        &application, [&app] { return app.connectionRouter(); }, seams.hubMenu);

    using K = KVMIP;
    bindings.bind(EventId::OsVideoDeviceBound, &K::handleVideoDeviceBound, this);
    bindings.bind(EventId::OsAudioDeviceBound, &K::handleAudioDeviceBound, this);
    bindings.bind(EventId::OsSerialDeviceBound, &K::handleAdapterBound, this);
    bindings.bind(EventId::ConnectionChanged, &K::handleConnectionEvent, this);
    bindings.bind(EventId::DeviceChanged, &K::handleDeviceEvent, this);
    bindings.bind(EventId::LEDHDDChanged, &K::handleLEDHDDChanged, this);
    bindings.bind(EventId::PowerLedEdges, &K::handlePowerLedEdges, this);
    bindings.bind(EventId::FirmwareUpdateStatus, &K::handleFirmwareUpdateStatus, this);
    bindings.bind(EventId::FirmwareUpdateProgress, &K::handleFirmwareUpdateProgress, this);
    bindings.bind(EventId::CustomDeviceEvent, &K::skipHubCommand, this);
    bindings.bind(EventId::PowerLedLevel, &K::handlePowerLedLevel, this);

    registerTreeHooks();
}

Application& KVMIP::getApplication() { return application; }

const ServerDirectory& KVMIP::servers() const { return application.servers(); }

KVMIP::~KVMIP() {
    *self = nullptr;
    bus::postObject(EventId::UnregisterDeviceMenuHook, this);
    bus::postObject(EventId::UnregisterDeviceIconHook, this);
    bus::postObject(EventId::UnregisterDeviceBoundHook, this);
    bindings.unbindAll();
    deviceMenuItems.release();
    // Viewers go with the controller; their adapters stay with this client
    // until the program's shutdown releases them.
    for (auto& [key, entry] : viewers) {
        if (!entry->window) continue;
        entry->viewer->releaseInput();
        entry->window->Unbind(wxEVT_CLOSE_WINDOW, &KVMIP::handleViewerClose, this);
        entry->window->Destroy();
    }
    viewers.clear();
    // Each adapter object stops its own threads before it is freed.
    keyboardPassthrough.reset();
    dongles.clear();
    hubManager.reset();
    setFirmwareDialogs({});
    if (layoutLoaded) {
        wxXmlResource::Get()->Unload(kSettingsLayoutUrl);
        wxMemoryFSHandler::RemoveFile(kSettingsLayoutName);
    }
    if (memoryFiles) wxFileSystem::RemoveHandler(memoryFiles.get());
}

wxString KVMIP::translate(const wxString& key) const { return translateKVM(translationBlock, key); }

void KVMIP::loadSettingsLayout() {
    const wxString layout = getKVMSettingsLayout();
    if (layout.empty()) return;  // the settings dialog is not part of this build
    const wxString language = currentLanguage().empty() ? wxString("EN-US") : currentLanguage();
    // Named: the bytes belong to the text they come from.
    const wxString translated = translateKVMLayout(translationBlock, layout, language);
    const wxScopedCharBuffer text = translated.utf8_str();
    // The main window serves its layouts from memory; a controller without
    // one brings its own server of memory files.
    if (!wxFileSystem::HasHandlerForPath(kSettingsLayoutUrl)) {
        memoryFiles = std::make_unique<wxMemoryFSHandler>();
        wxFileSystem::AddHandler(memoryFiles.get());
    }
    wxMemoryFSHandler::AddFile(kSettingsLayoutName, text.data(), text.length());
    layoutLoaded = true;
    if (!wxXmlResource::Get()->Load(kSettingsLayoutUrl)) wxLogError("The KVM settings layout could not be loaded");
}

void KVMIP::registerTreeHooks() {
    // The tree drops a hook only when it handles the removal posted by the
    // destructor; until then a hook must find that the controller has gone.
    std::weak_ptr<KVMIP*> weak = self;
    bus::postHook(EventId::RegisterDeviceMenuHook,
                  DeviceMenuHook([weak](bool admin, DeviceTreeItemData* device, wxMenu* menu, wxFrame* frame,
                                        const wxString& selection) {
                      if (auto alive = weak.lock(); alive && *alive)
                          (*alive)->buildDeviceMenu(admin, device, menu, frame, selection);
                  }),
                  this);
    bus::postHook(EventId::RegisterDeviceIconHook, DeviceIconHook([weak](DeviceEvent device, int* icon) {
                      if (auto alive = weak.lock(); alive && *alive) (*alive)->getDeviceIcon(device, icon);
                  }),
                  this);
    bus::postHook(EventId::RegisterDeviceBoundHook, DeviceBoundHook([weak](OsDeviceBoundEventPayload device) {
                      auto alive = weak.lock();
                      return alive && *alive && (*alive)->isKVMAdapter(device);
                  }),
                  this);
}

// --- Local devices -------------------------------------------------------------

void KVMIP::handleAdapterBound(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!device) return;
    const bool emulator = isAdapter(*device, kvmProduct::EmulatorAdapter);
    const bool atx = isAdapter(*device, kvmProduct::ATXAdapter);
    const bool otherBoard = device->idVendor == kvm::kOtherBoardVendor && device->idProduct == kvm::kOtherBoardProduct;
    if (!emulator && !atx && !otherBoard) return;

    // A device that shows up again (its port re-enumerated) replaces what
    // was built for it: two adapter objects must never share one port.
    if (removeFirst(boundDevices, device->connectionId, device->address))
        deleteAdapters([&](const OsDeviceBoundEventPayload& d) { return sameKey(d, *device); }, true);
    boundDevices.push_back(*device);
    if (emulator || atx)
        wxLogMessage("KVM %s adapter %s of server %s on %s", emulator ? "emulator" : "ATX", device->deviceSerial,
                     device->serverSerial, device->osDevicePath);
    if (emulator) dongles.push_back(std::make_unique<EmulatorDongle>(*device, &application));
    if (atx) dongles.push_back(std::make_unique<ATXDongle>(*device));
    tryStartViewing();
}

void KVMIP::handleVideoDeviceBound(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!device || !isAdapter(*device, kvmProduct::VideoCapture)) return;
    replaceOrAppend(boundDevices, *device);
    tryStartViewing();
}

void KVMIP::handleAudioDeviceBound(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!device || !isAdapter(*device, kvmProduct::VideoCapture)) return;
    replaceOrAppend(boundAudioDevices, *device);
}

OsDeviceBoundEventPayload KVMIP::soundOf(const OsDeviceBoundEventPayload& video) const {
    for (const OsDeviceBoundEventPayload& sound : boundAudioDevices)
        if (sameKey(sound, video)) return sound;
    return OsDeviceBoundEventPayload();
}

KVMViewerBase* KVMIP::findViewer(uint16_t connectionId, uint32_t address) const {
    auto it = viewers.find(kvm::deviceKey(connectionId, address));
    return it != viewers.end() && it->second->window ? it->second->viewer : nullptr;
}

const OsDeviceBoundEventPayload* KVMIP::firstUnheld(uint16_t connectionId, uint16_t product,
                                                     OsDeviceBoundEventPayload KVMViewerBase::*role) const {
    for (const OsDeviceBoundEventPayload& d : boundDevices) {
        if (d.connectionId != connectionId || !isAdapter(d, product)) continue;
        const bool held = std::any_of(viewers.begin(), viewers.end(), [&](const auto& entry) {
            return entry.second->window && sameKey(entry.second->viewer->*role, d);
        });
        if (!held) return &d;
    }
    return nullptr;
}

void KVMIP::tryStartViewing() {
    if (boundDevices.empty()) return;
    const OsDeviceBoundEventPayload last = boundDevices.back();

    if (isAdapter(last, kvmProduct::VideoCapture)) {
        if (const auto* free = firstUnheld(last.connectionId, kvmProduct::EmulatorAdapter,
                                           &KVMViewerBase::emulatorAdapter)) {
            // A copy: opening the viewer may change the list.
            const OsDeviceBoundEventPayload emulator = *free;
            openViewer(last, soundOf(last), emulator);
            return;
        }
        choose(
            last, keyMouseAdapters, false, [&] { openViewer(last, soundOf(last), OsDeviceBoundEventPayload()); },
            [this] {
                bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(translate("NOT_SURE_ADAPTER_STR")));
            });
        return;
    }
    if (!isAdapter(last, kvmProduct::EmulatorAdapter)) return;

    // The adapter of a viewer that lost it comes back to that viewer. (A
    // viewer that never had an emulator adapter has no serial to match.)
    for (const auto& [key, entry] : viewers) {
        KVMViewerBase* viewer = entry->viewer;
        if (!entry->window || viewer->emulatorSerial.empty() || viewer->emulatorSerial != last.deviceSerial) continue;
        viewer->emulatorAdapter = last;
        viewer->attachEmulator();
        return;
    }
    if (const auto* video = firstUnheld(last.connectionId, kvmProduct::VideoCapture, &KVMViewerBase::videoDevice)) {
        // A copy: opening the viewer may change the list.
        const OsDeviceBoundEventPayload target = *video;
        openViewer(target, soundOf(target), last);
        return;
    }
    if (settings::read(&application, settings::KVMKeyboardPassthrough)) {
        keyboardPassthrough.reset();
        keyboardPassthrough = std::make_unique<KeyboardPassthrough>(last);
        return;
    }
    choose(last, videoAdapters, false, [] {}, [this] {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(translate("NOT_SURE_VIDEO_STR")));
    });
}

void KVMIP::choose(const OsDeviceBoundEventPayload& reference, const std::list<DeviceEvent>& records,
                   bool nicknameMatchMustBeFree, const std::function<void()>& onNone,
                   const std::function<void()>& onSeveral) {
    const kvm::AdapterChoice choice = kvm::chooseAdapter(reference, records, nicknameMatchMustBeFree, directory);
    switch (choice.outcome) {
        case kvm::AdapterChoice::NoCandidate: onNone(); break;
        case kvm::AdapterChoice::Several: onSeveral(); break;
        case kvm::AdapterChoice::Use:
            bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(choice.address, reference.connectionId));
            break;
    }
}

void KVMIP::findATXDongleForViewer(const OsDeviceBoundEventPayload& video) {
    choose(video, atxAdapters, true, [] {}, [] {
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(::translate("NOT_SURE_ATX_DONGLE")));
    });
}

// --- Viewers -----------------------------------------------------------------------

void KVMIP::openViewer(const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& sound,
                       const OsDeviceBoundEventPayload& emulator) {
    const uint64_t key = kvm::deviceKey(video.connectionId, video.address);
    // Only a device this client has attached locally can be viewed.
    const int port = seams.localPort(video.connectionId, video.address);
    if (port == 0) return;
    if (auto it = viewers.find(key); it != viewers.end()) {
        if (it->second->window) {
            // An empty record would take the open viewer's adapter away.
            KVMViewerBase* open = it->second->viewer;
            if (emulator.connectionId != 0 && emulator.address != 0) {
                open->emulatorAdapter = emulator;
                open->attachEmulator();
            }
            it->second->window->Raise();
            return;
        }
        viewers.erase(it);
    }
    if (!seams.openViewer) {
        wxLogMessage("The KVM viewer is not available in this build (video device %s)", video.osDevicePath);
        return;
    }
    KVMViewerBase* viewer = seams.openViewer(*this, video, sound, emulator, port);
    if (!viewer || !viewer->window()) return;
    viewer->videoDevice = video;
    viewer->emulatorAdapter = emulator;
    viewer->emulatorSerial = emulator.deviceSerial;
    auto entry = std::make_unique<Viewer>();
    entry->viewer = viewer;
    entry->window = viewer->window();
    entry->window->Bind(wxEVT_CLOSE_WINDOW, &KVMIP::handleViewerClose, this);
    viewers[key] = std::move(entry);
    findATXDongleForViewer(video);
}

void KVMIP::handleViewerClose(wxCloseEvent& event) {
    // The window's own close handling runs after this.
    event.Skip();
    auto it = viewers.begin();
    while (it != viewers.end() && it->second->window.get() != event.GetEventObject()) ++it;
    if (it == viewers.end()) return;
    KVMViewerBase* viewer = it->second->viewer;
    // Nothing stays pressed on the target once its emulator adapter is gone.
    viewer->releaseInput();
    for (const OsDeviceBoundEventPayload* adapter : {&viewer->emulatorAdapter, &viewer->atxAdapter})
        if (adapter->address != 0 && adapter->connectionId != 0)
            bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(adapter->address, adapter->connectionId));
    bus::post<EventId::StopUsingDeviceRequest>(
        QualifiedAddressPayload(viewer->videoDevice.address, viewer->videoDevice.connectionId));
    wxTopLevelWindow* window = it->second->window;
    viewers.erase(it);
    window->Unbind(wxEVT_CLOSE_WINDOW, &KVMIP::handleViewerClose, this);
    window->Destroy();
}

// --- Server records ----------------------------------------------------------------

void KVMIP::deleteAdapters(const std::function<bool(const OsDeviceBoundEventPayload&)>& matches, bool firstOnly) {
    for (auto it = dongles.begin(); it != dongles.end();) {
        if (!matches((*it)->getBoundDevice())) {
            ++it;
            continue;
        }
        it = dongles.erase(it);
        if (firstOnly) break;
    }
    if (keyboardPassthrough && matches(keyboardPassthrough->getAdapter())) keyboardPassthrough.reset();
}

void KVMIP::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<DeviceEvent>(event);
    if (!device) return;
    const DeviceEvent& d = *device;
    if (isGone(d.state) || isFree(d.state)) {
        removeFirst(boundDevices, d.connectionId, d.address);
        removeFirst(keyMouseAdapters, d.connectionId, d.address);
        removeFirst(atxAdapters, d.connectionId, d.address);
        removeFirst(videoAdapters, d.connectionId, d.address);
        removeFirst(boundAudioDevices, d.connectionId, d.address);
        deleteAdapters([&](const OsDeviceBoundEventPayload& a) { return kvm::sameDevice(a, d.connectionId, d.address); },
                       true);
    }
    if (isGone(d.state) || d.idVendor != ADAPTER_VENDOR_ID) return;
    switch (d.idProduct) {
        case kvmProduct::EmulatorAdapter:
            replaceOrAppend(keyMouseAdapters, d);
            if (!isFree(d.state) || d.deviceSerial.empty()) break;
            // A viewer waiting for its emulator adapter asks for it again.
            for (const auto& [key, entry] : viewers) {
                if (!entry->window || entry->viewer->emulatorSerial != d.deviceSerial) continue;
                bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(d.address, d.connectionId));
                break;
            }
            break;
        case kvmProduct::VideoCapture: replaceOrAppend(videoAdapters, d); break;
        case kvmProduct::ATXAdapter:
            replaceOrAppend(atxAdapters, d);
            if (isFree(d.state)) postItemImage(d.connectionId, d.address, kvm::deviceIcon(d.idVendor, d.idProduct, 0));
            break;
        default: break;
    }
}

void KVMIP::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto connection = bus::payloadIf<ConnectionEvent>(event);
    if (!connection || connection->state != ConnectionEvent::kClosed) return;
    const uint16_t id = connection->connectionId;
    std::erase_if(boundDevices, [id](const OsDeviceBoundEventPayload& d) { return d.connectionId == id; });
    std::erase_if(boundAudioDevices, [id](const OsDeviceBoundEventPayload& d) { return d.connectionId == id; });
    deleteAdapters([id](const OsDeviceBoundEventPayload& d) { return d.connectionId == id; }, false);
}

// --- Adapter reports -------------------------------------------------------------

void KVMIP::postItemImage(uint16_t connectionId, uint32_t address, int icon) {
    bus::post<EventId::SetItemImage>(AddressConnIdStringPayload(address, connectionId, wxString::Format("%d", icon)));
}

void KVMIP::handlePowerLedLevel(wxThreadEvent& event) {
    event.Skip();
    if (const auto led = bus::payloadIf<KVMIPATXGPIOResponsePayload>(event))
        postItemImage(led->connectionId, led->address, kvm::powerLedLevelIcon(led->level));
}

void KVMIP::handlePowerLedEdges(wxThreadEvent& event) {
    event.Skip();
    if (const auto led = bus::payloadIf<KVMIPATXGPIOResponsePayload>(event))
        postItemImage(led->connectionId, led->address, kvm::powerLedEdgesIcon(led->level));
}

void KVMIP::handleLEDHDDChanged(wxThreadEvent& event) {
    event.Skip();
    if (const auto led = bus::payloadIf<KVMIPATXGPIOResponsePayload>(event))
        wxLogMessage("HDD_LED(%d/%d) CHANGED %u times", static_cast<int>(led->connectionId),
                     static_cast<int>(led->address), static_cast<unsigned>(led->level));
}

void KVMIP::handleFirmwareUpdateStatus(wxThreadEvent& event) {
    event.Skip();
    if (const auto status = bus::payloadIf<AddressConnIdStringPayload>(event))
        bus::post<EventId::SetItemExtraText>(*status);
}

void KVMIP::handleFirmwareUpdateProgress(wxThreadEvent& event) {
    event.Skip();
    if (const auto progress = bus::payloadIf<AddressConnIdStringPayload>(event))
        bus::post<EventId::SetItemExtraText>(AddressConnIdStringPayload(
            progress->address, progress->connectionId, kvm::firmwareProgressText(progress->string)));
}

// Custom device events are the hub manager's; the controller only lets them pass.
void KVMIP::skipHubCommand(wxThreadEvent& event) { event.Skip(); }

// --- Registration --------------------------------------------------------------------

void installKVMWindowServices(WindowServices& services) {
    services.createKVMController = [](LocalApplication& application) -> std::unique_ptr<KVMController> {
        // The sound server's environment is set once, as early as the window
        // starts, before the KVM threads and most others exist.
        kvmaudio::findPulseAudioSession();
        KVMIP::Seams seams;
        seams.openViewer = makeKVMViewer;
        return std::make_unique<KVMIP>(application, std::move(seams));
    };
}
