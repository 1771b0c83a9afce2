/*
 * Runs the window that shows one capture device's video and turns the user's choices into bus
 * events. open constructs the viewer and build fills it in; most menu commands are then posted
 * with the key of the video device, the emulator or the ATX adapter, and the bus handlers here act
 * only on events that match the video device. Audio mode, aspect lock, size and position go to the
 * settings under per-device keys, from which the next build reads them. On the way out handleClose
 * stores the position and closes the stream, and the destructor stops the link and the sound
 * before the members go.
 */
#include "KVMViewer.h"

#include <wx/datetime.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/xrc/xmlres.h>

#include <random>

#include "Application.h"
#include "DesktopServices.h"
#include "EmbeddedImages.h"
#include "KVMAudio.h"
#include "KVMDeviceIds.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMPayloads.h"
#include "KVMSettings.h"
#include "KVMViewerKeys.h"
#include "ServerDirectory.h"
#include "Settings.h"
#include "Translation.h"
#include "WindowPlacement.h"
#include "WindowTypes.h"

namespace {

namespace command = kvm::viewerCommand;

template <EventId Id>
void postKey(const QualifiedAddressPayload& key) {
    bus::post<Id>(key);
}

// The device's nickname; empty when it has none or is unknown.
wxString nicknameIn(const ServerDirectory& servers, uint16_t connectionId, uint32_t address) {
    const std::optional<DeviceEvent> device = servers.device(connectionId, address);
    return device ? device->nickname : wxString();
}

// The name a target without one is offered when it is renamed.
wxString unnamedTargetName() {
    // The generator is seeded once per run and has no lock, so it relies on being called from the
    // main thread only. The remainder keeps the number within 0 to 2147483647: a draw of
    // 2147483653 gives unnamed_target_5.
    static std::mt19937 generator{std::random_device{}()};
    return wxString::Format("unnamed_target_%u", static_cast<unsigned>(generator() % 2147483648u));
}

}  // namespace

KVMViewerBase* makeKVMViewer(KVMIP& controller, const OsDeviceBoundEventPayload& video,
                             const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator, int port) {
    // The port comes last in this factory's parameters but third in open. The link gets no seams
    // here, so the constructor fills in its own nickname, ATX and close functions.
    return KVMViewer::open(controller, controller.getApplication(), port, video, sound, emulator);
}

KVMViewer* KVMViewer::open(KVMIP& controller, Application& application, int port,
                           const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& sound,
                           const OsDeviceBoundEventPayload& emulator, KVMTargetLink::Seams linkSeams) {
    auto* viewer = new KVMViewer(controller, application, std::move(linkSeams));
    // A failed build leaves a half-made viewer, which is why the destructor checks statistics and
    // panel for null. Unbinding handlers that were never bound does no harm.
    if (!viewer->build(controller, port, video, sound, emulator)) {
        delete viewer;  // never shown
        return nullptr;
    }
    return viewer;
}

KVMViewer::KVMViewer(KVMIP& controller, Application& application, KVMTargetLink::Seams linkSeams)
    : application(application),
      servers(controller.servers()),
      link(*this, &application,
           [&] {
               // This lambda runs at once, while the link is being initialised, so capturing
               // linkSeams by reference is fine. Only seams the caller left empty are filled in;
               // one that is already set stays as given.
               KVMTargetLink::Seams s = std::move(linkSeams);
               if (!s.nicknameOf)
                   s.nicknameOf = [&servers = servers](uint16_t connectionId, uint32_t address) {
                       return nicknameIn(servers, connectionId, address);
                   };
               if (!s.atxAdapters)
                   // The controller may go before this window's deferred destruction.
                   s.atxAdapters = [alive = controller.lifetime()] {
                       std::vector<OsDeviceBoundEventPayload> atx;
                       const auto controller = alive.lock();
                       // Two cases end in an empty list: the lifetime object is gone, or it still
                       // exists but its value tests false.
                       if (!controller || !*controller) return atx;
                       for (const auto& dongle : (*controller)->getDongles())
                           if (dongle->getBoundDevice().idProduct == kvmProduct::ATXAdapter)
                               atx.push_back(dongle->getBoundDevice());
                       return atx;
                   };
               if (!s.closeWindow) s.closeWindow = [this] { Close(); };
               return s;
           }()),
      audio(std::make_unique<KVMAudio>()) {}

// Fills in the window and returns false only when the layout cannot be loaded. The order matters:
// the device records come before videoKey() is used, the display size before the emulator is
// attached and its threads may need it, and the panel before placePanel and the mouse test that
// uses it.
bool KVMViewer::build(KVMIP& controller, int port, const OsDeviceBoundEventPayload& video,
                      const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator) {
    if (!wxXmlResource::Get()->LoadFrame(this, nullptr, "KVMViewerFrame")) {
        wxLogError("The KVM viewer's layout could not be loaded (video device %s)", video.osDevicePath);
        return false;
    }
    videoDevice = video;
    soundDevice = sound;
    emulatorAdapter = emulator;
    emulatorSerial = emulator.deviceSerial;
    // The nickname is fetched through a function and not copied, since the link is given its
    // nickname only further down and it may change later.
    statistics = std::make_unique<KVMSessionStatistics>(
        this, application, videoKey(), [this] { return link.getNickname(); }, [this] { link.notifyStateChanged(); });

    const auto kvmText = [&controller](const char* key) { return controller.translate(key); };
    // The texts are matched by position, so this order has to follow kvm::MenuTexts. Two swapped
    // entries would still compile and show up only as wrong labels.
    menuTexts = {kvmText("RESOLUTION_LABEL"),
                 kvmText("LOCK_ASPECT_RATIO_LABEL"),
                 ::translate("ALWAYS_ON_TOP_MENU_ITEM"),
                 kvmText("RENAME_MENU_ITEM"),
                 kvmText("TAKE_SCREENSHOT_MENU_ITEM"),
                 ::translate("STATISTICS_BUTTON_LABEL"),
                 kvmText("SEND_CTRLALTDEL_STR"),
                 kvmText("JIGGLE_STR"),
                 kvmText("MOUSE_MODE_STR"),
                 kvmText("MOUSE_MODE_ABSOLUTE_STR"),
                 kvmText("MOUSE_MODE_RELATIVE_STR"),
                 kvmText("AUDIO_MENU_ITEM"),
                 kvmText("AUDIO_OFF_MENU_ITEM"),
                 kvmText("AUDIO_WHEN_ACTIVE_MENU_ITEM"),
                 kvmText("AUDIO_ALWAYS_MENU_ITEM")};
    titleTexts = {kvmText("EMULATOR_LOST_CONTACT_STR"), kvmText("SLEEPING_MOVE_MOUSE_STR"),
                  kvmText("RELATIVE_MOUSE_RELEASE_STR")};
    renamePrompt = kvmText("PLEASE_ENTER_TARGET_NICKNAME");
    screenshotTitle = kvmText("SAVE_SCREENSHOT");

    const std::optional<DeviceEvent> device = servers.device(video.connectionId, video.address);
    link.setNickname(device ? device->nickname : wxString());
    // A target nobody named is shown by its capture device's product text,
    // as its name becomes once the server reports the device.
    if (device) productName = device->product;
    relativeHotKeysWithWindows = settings::read(&application, settings::KVMRelativeHotKeysWithWindows);
    aspectLocked = settings::read(&application, kvm::aspectRatioKey(video.serverSerial, video.deviceSerial));
    readDisplaySize();

    Bind(wxEVT_MENU, &KVMViewer::handleMenuCommand, this);
    Bind(wxEVT_CLOSE_WINDOW, &KVMViewer::handleClose, this);
    Bind(wxEVT_ACTIVATE, &KVMViewer::handleActivate, this);

    // The tool bar first, in a window of its saved size: the panel's drawing
    // surface takes the client area as it is when the panel is made.
    const wxSize savedSize(settings::read(&application, kvm::frameWidthKey(video.deviceSerial)),
                           settings::read(&application, kvm::frameHeightKey(video.deviceSerial)));
    SetSize(savedSize);
    // The style shows labels without icons, yet AddTool still wants a bitmap. A tool click arrives
    // as the same event type as a menu choice, so command::Options ends up in handleMenuCommand
    // like the entries of the menu it opens.
    wxToolBar* toolBar = CreateToolBar(wxTB_NOICONS, wxID_ANY, "toolbar");
    toolBar->AddTool(command::Options, "Options...", getEmbeddedBitmapBundle("kvm_display.svg", wxSize(16, 16)),
                     wxNullBitmap, wxITEM_NORMAL, wxEmptyString, wxEmptyString);
    toolBar->Realize();

    // The panel may size and centre the window for its video; the saved
    // size and position below have the last word.
    panel = new KVMPanel(this, &application, port, video, formats, &link);
    placePanel(aspectLocked);
    SetBackgroundColour(*wxBLACK);
    SetIcon(getEmbeddedIcon("usb.png"));
    SetAutoLayout(true);
    link.postStatusUpdate();

    if (kvm::isPresent(emulator)) link.attachEmulator();
    if (kvm::isPresent(sound)) {
        const int mode = audioMode();
        // Mode 1 (while active) also starts the sound here, and handleActivate stops it once the
        // window loses activation. Mode 0 leaves it off until the user chooses otherwise.
        if (mode == 1 || mode == 2) audio->startAudioThread(sound);
    } else {
        waitingForSound = true;
        // This binding has its own holder, so the destructor can end it before the audio object
        // goes. Until then each matching event replaces soundDevice.
        soundBinding.bind(EventId::OsAudioDeviceBound, &KVMViewer::handleAudioDeviceBound, this);
    }

    SetSize(savedSize);
    const int x = settings::read(&application, kvm::frameXKey(video.deviceSerial));
    const int y = settings::read(&application, kvm::frameYKey(video.deviceSerial));
    // Asked again once the window manager has the window: what is asked
    // before the show can be lost on the way.
    placement = std::make_unique<PositionKeeper>(*this);
    // A coordinate of 0 or less counts as no saved place, so (0, 200) leads to a centred window.
    // So does a point that lies on no display now, for instance after a monitor was unplugged.
    if (x > 0 && y > 0 && wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND) {
        placement->moveTo(wxPoint(x, y));
    } else {
        Centre(wxBOTH);
        placement->moveTo(GetPosition());
    }

    // While a window manager maps the frame, the toolkit lays it out for a
    // moment at a few pixels, less than the tool bar's least room (and GTK
    // warns); the tool bar joins once the frame has a size of its own.
    toolBar->Hide();
    toolBarShown = std::make_unique<WhenSized>(*this, [this] { showToolBar(); });
    Show();
    // The panel has a place on the screen only after the show. If the pointer already rests on it,
    // the input is grabbed here without waiting for the mouse to move.
    if (panel->GetScreenRect().Contains(wxGetMousePosition())) panel->grabInput();

    // Bound only now, so that size events handled while the window was being built and shown do
    // not overwrite the saved size.
    Bind(wxEVT_SIZE, &KVMViewer::handleSize, this);

    Bind(wxEVT_KILL_FOCUS, &KVMViewer::handleGrabLost, this);
    Bind(wxEVT_DISPLAY_CHANGED, &KVMViewer::handleDisplayChanged, this);
    bindBusHandlers();

    // Sent after bindBusHandlers, so that the link's handlers are in place for whatever is posted
    // in answer.
    bus::post(EventId::ATXDeviceInfoRequest);
    return true;
}

void KVMViewer::bindBusHandlers() {
    using V = KVMViewer;
    // Handlers bound here live until the destructor unbinds them. Several viewers can listen for
    // the same ids, which is why the handlers that act on an event check forVideo first.
    link.bindHandlers();
    bindings.bind(EventId::ShowKvmSettings, &V::handleOpenSettings, this);
    bindings.bind(EventId::TakeScreenshot, &V::handleTakeScreenshot, this);
    bindings.bind(EventId::ViewerStatusUpdate, &V::handleStatusUpdate, this);
    // The three audio events share one handler, which tells them apart by the event id.
    bindings.bind(EventId::AudioOff, &V::handleAudioMode, this);
    bindings.bind(EventId::AudioWhenActive, &V::handleAudioMode, this);
    bindings.bind(EventId::AudioAlways, &V::handleAudioMode, this);
    bindings.bind(EventId::ToggleAlwaysOnTop, &V::handleToggleAlwaysOnTop, this);
    bindings.bind(EventId::ShowKvmStatistics, &V::handleOpenStatistics, this);
    bindings.bind(EventId::LockAspectRatio, &V::handleLockAspectRatio, this);
    bindings.bind(EventId::UnlockAspectRatio, &V::handleUnlockAspectRatio, this);
    bindings.bind(EventId::ViewerStateChanged, &V::handleStateChanged, this);
}

bool KVMViewer::Destroy() {
    // Only the first call notes the position. By a second one the frame may be hidden already, and
    // its origin would no longer be the place the user left it at.
    if (!placeWhenDestroyed) placeWhenDestroyed = frameOrigin(*this);
    return wxFrame::Destroy();
}

// Takes the window apart in a fixed order: the link's threads end first, then the sound, then the
// panel, and the remaining bus handlers are unbound last. Moving a step can leave a thread or a
// handler using something already gone.
KVMViewer::~KVMViewer() {
    Unbind(wxEVT_MENU, &KVMViewer::handleMenuCommand, this);
    Unbind(wxEVT_CLOSE_WINDOW, &KVMViewer::handleClose, this);
    Unbind(wxEVT_ACTIVATE, &KVMViewer::handleActivate, this);
    if (statistics) statistics->close();
    // No thread of the link may outlive the window: the attach steps and the
    // jiggle thread end here.
    link.dropEmulator();
    emulatorAdapter = OsDeviceBoundEventPayload();
    if (kvm::isPresent(atxAdapter)) {
        // Cleared before the notification, so that whoever reacts to it by reading the record
        // finds no ATX adapter.
        atxAdapter = OsDeviceBoundEventPayload();
        link.notifyStateChanged();
    }
    // Unbound before the audio object is released, because handleAudioDeviceBound calls audio
    // without a null check.
    soundBinding.unbindAll();
    audio.reset();  // waits for its start and stop threads, then stops the sound
    // The panel was given pointers to the link and must go while that member still exists. Left to
    // the toolkit, child windows are destroyed in the base class destructor, which runs after the
    // members are gone.
    if (panel) panel->Destroy();
    panel = nullptr;
    link.unbindHandlers();
    bindings.unbindAll();
}

// --- Records and keys --------------------------------------------------------------------

QualifiedAddressPayload KVMViewer::videoKey() const {
    // The address comes first here, while servers.device and the screenshot payload take the
    // connection id first. Both are plain integers, so a swap is easy to miss.
    return QualifiedAddressPayload(videoDevice.address, videoDevice.connectionId);
}
QualifiedAddressPayload KVMViewer::emulatorKey() const {
    return QualifiedAddressPayload(emulatorAdapter.address, emulatorAdapter.connectionId);
}
QualifiedAddressPayload KVMViewer::atxKey() const {
    return QualifiedAddressPayload(atxAdapter.address, atxAdapter.connectionId);
}

bool KVMViewer::forVideo(wxThreadEvent& event) const {
    // Skipped before the comparison, so that other listeners get the event whether or not it
    // matches. An event without a payload of this type gives false.
    event.Skip();
    const auto key = bus::payloadIf<QualifiedAddressPayload>(event);
    return key && key->connectionId == videoDevice.connectionId && key->address == videoDevice.address;
}

void KVMViewer::attachEmulator() { link.attachEmulator(); }

void KVMViewer::releaseInput() {
    if (panel) panel->releaseHeld();
}

int KVMViewer::audioMode() const {
    // 0 is off, 1 is while the window is active, 2 is always; handleAudioMode writes these values.
    // The mode is read afresh on each call and stored per server and device serial, whereas size
    // and position use the device serial alone.
    return settings::read(&application, kvm::audioModeKey(videoDevice.serverSerial, videoDevice.deviceSerial));
}

void KVMViewer::readDisplaySize() {
    // Read here on the main thread for the link's threads, which must not
    // ask the toolkit themselves.
    const wxRect primary = wxDisplay(0u).GetGeometry();
    link.setDisplaySize(primary.width, primary.height);
}

// --- The window's own events ------------------------------------------------------------

void KVMViewer::handleMenuCommand(wxCommandEvent& event) {
    // Commands are posted to the bus, not carried out here, so a choice in the menu takes the same
    // path as the same event posted from elsewhere. The key names the device meant: video for the
    // window's own functions, emulator for keyboard and mouse, ATX for the power and reset
    // buttons. Only renaming and opening the menu are called directly.
    switch (event.GetId()) {
        case command::Settings: postKey<EventId::ShowKvmSettings>(videoKey()); break;
        case command::Screenshot: postKey<EventId::TakeScreenshot>(videoKey()); break;
        case command::AbsoluteMouse:
            postKey<EventId::SetAbsoluteMouse>(emulatorKey());
            break;
        case command::RelativeMouse:
            postKey<EventId::SetRelativeMouse>(emulatorKey());
            break;
        case command::AudioOff: postKey<EventId::AudioOff>(videoKey()); break;
        case command::AudioWhenActive:
            postKey<EventId::AudioWhenActive>(videoKey());
            break;
        case command::AudioAlways: postKey<EventId::AudioAlways>(videoKey()); break;
        case command::Rename: rename(); break;
        case command::CtrlAltDel: postKey<EventId::SendCtrlAltDel>(emulatorKey()); break;
        case command::Jiggle: postKey<EventId::ToggleJiggle>(emulatorKey()); break;
        case command::Options: showOptionsMenu(); break;
        case command::PressReset: postKey<EventId::PressReset>(atxKey()); break;
        case command::PressPowerShort:
            postKey<EventId::PressPowerShort>(atxKey());
            break;
        case command::PressPowerLong: postKey<EventId::PressPowerLong>(atxKey()); break;
        case command::Statistics:
            postKey<EventId::ShowKvmStatistics>(videoKey());
            break;
        case command::AspectRatio:
            // One menu entry stands for two events. The flag is left alone here; the bus handlers
            // change it together with the setting and the panel's layout.
            if (aspectLocked)
                postKey<EventId::UnlockAspectRatio>(videoKey());
            else
                postKey<EventId::LockAspectRatio>(videoKey());
            break;
        case command::AlwaysOnTop:
            postKey<EventId::ToggleAlwaysOnTop>(videoKey());
            break;
        default: break;
    }
}

// Collects the present state, lets kvm::optionsMenu decide which entries there are, and turns
// these into toolkit menus. The state is gathered on each call, so the ticks and greyed entries
// match the moment the menu is made.
std::unique_ptr<wxMenu> KVMViewer::makeOptionsMenu() {
    kvm::MenuState state;
    state.aspectLocked = aspectLocked;
    // The window style is the only record of staying on top; there is no separate flag to keep in
    // step with it.
    state.alwaysOnTop = (GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0;
    state.emulatorPresent = kvm::isPresent(emulatorAdapter);
    state.jiggleEnabled = link.isJiggleEnabled();
    state.mouseMode = link.getMouseMode();
    state.mouseAlwaysRelative = settings::read(&application, settings::KVMMouseAlwaysRelative);
    state.audioMode = audioMode();
    state.atxPresent = kvm::isPresent(atxAdapter);

    // A std::function, because the lambda has to call itself for nested submenus and a plain
    // lambda cannot name itself. The capture by reference holds since every call ends before this
    // method returns.
    const std::function<void(wxMenu&, const std::vector<kvm::MenuEntry>&)> fill =
        [&fill](wxMenu& menu, const std::vector<kvm::MenuEntry>& entries) {
            for (const kvm::MenuEntry& entry : entries) {
                if (entry.kind == kvm::MenuEntry::Submenu) {
                    auto* submenu = new wxMenu;
                    fill(*submenu, entry.items);
                    // The parent menu owns the submenu from here on, so only the outermost menu
                    // needs a unique_ptr.
                    menu.Append(entry.id, entry.label, submenu);
                    continue;
                }
                wxMenuItem* item = menu.Append(entry.id, entry.label, wxEmptyString,
                                               entry.kind == kvm::MenuEntry::Check ? wxITEM_CHECK : wxITEM_NORMAL);
                // The toolkit allows ticking only items made as wxITEM_CHECK, hence the second
                // test of the kind.
                if (entry.kind == kvm::MenuEntry::Check) item->Check(entry.checked);
                item->Enable(entry.enabled);
            }
        };
    auto menu = std::make_unique<wxMenu>();
    fill(*menu, kvm::optionsMenu(state, menuTexts));
    return menu;
}

void KVMViewer::showOptionsMenu() {
    // A new menu each time; what is chosen arrives as a command after it closed.
    const std::unique_ptr<wxMenu> menu = makeOptionsMenu();
    shownMenu = menu.get();
    // PopupMenu returns only once the menu has closed. shownMenu is therefore valid for exactly
    // that time and is reset before the unique_ptr deletes the menu.
    PopupMenu(menu.get(), ScreenToClient(wxGetMousePosition()));
    shownMenu = nullptr;
}

void KVMViewer::rename() {
    // Looked up in the directory again, so the dialog starts from the name known there now. This
    // method only asks for the dialog; it does not change the link's nickname itself.
    wxString current = nicknameIn(servers, videoDevice.connectionId, videoDevice.address);
    if (current.empty()) current = unnamedTargetName();
    bus::post<EventId::DisplayNicknameChangeDialog>(DisplayNicknameChangeDialogPayload(
        current, renamePrompt, videoDevice.connectionId, videoDevice.address,
        videoDevice.idVendor, videoDevice.idProduct, videoDevice.deviceSerial, false, this));
}

void KVMViewer::handleClose(wxCloseEvent& event) {
    // Skipped even on a repeated close, so the toolkit and other handlers still see the event. The
    // closing flag makes the steps below run only once.
    event.Skip();
    if (closing) return;
    closing = true;
    // The controller has released the adapters and asked for the window's
    // destruction; the position is kept for the next time.
    const wxPoint position = placeWhenDestroyed.value_or(frameOrigin(*this));
    settings::write(&application, kvm::frameXKey(videoDevice.deviceSerial), position.x);
    settings::write(&application, kvm::frameYKey(videoDevice.deviceSerial), position.y);
    if (panel) {
        panel->releaseHeld();
        panel->closeStream();
    }
}

void KVMViewer::handleActivate(wxActivateEvent& event) {
    const bool active = event.GetActive();
    // Only mode 1 follows the activation. With mode 2 the sound keeps playing in the background,
    // and with mode 0 nothing is started.
    if (kvm::isPresent(soundDevice) && audioMode() == 1) {
        if (active)
            audio->startAudioThread(soundDevice);
        else
            audio->stopAudioThread();
    }
    // Keys released while another window is active never reach the panel.
    if (!active && panel) panel->releaseHeld();
    bus::postObject(EventId::RememberActiveWindow, this);
}

void KVMViewer::showToolBar() {
    wxToolBar* toolBar = GetToolBar();
    // Does nothing when the bar is already shown, so a further call causes no extra size event.
    if (!toolBar || toolBar->IsShown()) return;
    toolBar->Show();
    // The frame gives the tool bar its room only on a new size.
    SendSizeEvent();
}

void KVMViewer::handleSize(wxSizeEvent& event) {
    // Not a size to come back to.
    if (isPassingSize(event.GetSize())) return;
    settings::write(&application, kvm::frameWidthKey(videoDevice.deviceSerial), event.GetSize().x);
    settings::write(&application, kvm::frameHeightKey(videoDevice.deviceSerial), event.GetSize().y);
    event.Skip();
}

void KVMViewer::handleGrabLost(wxFocusEvent&) {
    link.handleGrabLost();
    if (panel) panel->releaseHeld();
}

void KVMViewer::handleDisplayChanged(wxDisplayChangedEvent& event) {
    // The link holds a copy of the width and height, which would go stale when the user changes
    // the resolution or the monitors.
    readDisplaySize();
    event.Skip();
}

// --- Bus events ------------------------------------------------------------------------------

void KVMViewer::handleStatusUpdate(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    // The event only says that something changed; the title is put together from the link's
    // present state. The capture device's product text stands in while the nickname is empty.
    const wxString& name = link.getNickname().empty() ? productName : link.getNickname();
    SetTitle(kvm::viewerTitle(name, link.getMouseMode(), link.isInputGrabbed(), relativeHotKeysWithWindows,
                              link.getEmulatorState(), titleTexts));
}

// The window keeps no display that depends on this event: the Options menu reads the state anew
// each time it is made.
void KVMViewer::handleStateChanged(wxThreadEvent& event) { event.Skip(); }

void KVMViewer::handleOpenSettings(wxThreadEvent& event) {
    // The panel is needed because the dialog is given the format now in use.
    if (!forVideo(event) || !panel) return;
    KVMSettings dialog(this, videoDevice, &application, formats, panel->getActiveFormat());
    dialog.showModal();
}

void KVMViewer::handleTakeScreenshot(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    // Two-digit year, month, day, hour, minute and second, so the proposed names sort by time. Two
    // screenshots within one second get the same proposal, and the file dialog then asks before
    // overwriting.
    const wxString name = wxDateTime::Now().Format("%y_%m_%d_%H_%M_%S") + ".png";
    const wxString folder = wxStandardPaths::Get().GetDocumentsDir();
    const auto& pickFile = desktopServices().pickFile;
    if (!pickFile) return;
    const wxString path = pickFile(this, screenshotTitle, wxFileName(folder, name).GetFullPath(),
                                   "PNG files (*.png)|*.png", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // An empty path means that the user cancelled. Otherwise the path is only posted with the
    // device's key; the image is written by whoever handles SaveScreenshot.
    if (path.empty()) return;
    bus::post<EventId::SaveScreenshot>(
        KVMIPTakeScreenshotEventPayload(videoDevice.connectionId, videoDevice.address, path));
}

void KVMViewer::handleAudioMode(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    int mode = 0;
    switch (static_cast<EventId>(event.GetId())) {
        case EventId::AudioOff:
            audio->stopAudioThread();
            mode = 0;
            break;
        case EventId::AudioWhenActive:
            audio->startAudioThread(soundDevice);
            mode = 1;
            break;
        // Only three events are bound to this handler, so the default case is AudioAlways.
        default:
            audio->startAudioThread(soundDevice);
            mode = 2;
            break;
    }
    // Stored before the notification, because audioMode() reads the setting and a listener that
    // asks for it should get the new mode.
    settings::write(&application, kvm::audioModeKey(videoDevice.serverSerial, videoDevice.deviceSerial), mode, true);
    link.notifyStateChanged();
}

void KVMViewer::handleAudioDeviceBound(wxThreadEvent& event) {
    event.Skip();
    const auto sound = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    // The sound device belongs to this target when it has the same connection id and address as
    // the video device. Events for other targets' sound devices end here.
    if (!sound || sound->connectionId != videoDevice.connectionId || sound->address != videoDevice.address) return;
    soundDevice = *sound;
    const int mode = audioMode();
    if (mode == 1 || mode == 2) audio->startAudioThread(soundDevice);
    link.notifyStateChanged();
}

void KVMViewer::handleToggleAlwaysOnTop(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    // The exclusive or flips this one style bit and leaves the others as they are. The choice is
    // not written to the settings, so it lasts only as long as the window.
    SetWindowStyleFlag(GetWindowStyleFlag() ^ wxSTAY_ON_TOP);
    link.notifyStateChanged();
}

void KVMViewer::handleOpenStatistics(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    if (statistics) statistics->toggle();
}

// Puts the panel back into the sizer, either keeping the video's proportions or filling the whole
// area. With a 1920 by 1080 format and 960 by 960 pixels of room, the shaped panel becomes 960 by
// 540, centred; unshaped it takes all 960 by 960.
void KVMViewer::placePanel(bool shaped) {
    wxSizer* sizer = GetSizer();
    if (!sizer || !panel) return;
    // Detach takes the panel out without destroying it. It has to come first, as a window may be
    // in only one sizer item at a time.
    sizer->Detach(panel);
    if (shaped) {
        // The shape the panel keeps is the one it has when it goes into the
        // sizer: the video's.
        const uint64_t active = panel->getActiveFormat();
        for (const CaptureFormat& format : formats) {
            // When no format matches the active one, the panel keeps its present size, and that
            // becomes the shape.
            if (formatValue(format) != active) continue;
            panel->SetSize(static_cast<int>(format.width), static_cast<int>(format.height));
            break;
        }
    }
    wxSizerItem* item = sizer->Add(panel, 1, shaped ? wxSHAPED | wxALIGN_CENTER : wxEXPAND, 0);
    // The item keeps the panel's proportions, not its size: the window may
    // be made smaller than the video.
    item->SetMinSize(wxSize(1, 1));
    // Changing a sizer item moves nothing by itself, and no size event follows here, so the layout
    // is asked for directly.
    Layout();
}

void KVMViewer::handleLockAspectRatio(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    // The flag, the setting and the layout change together: the flag decides which event the next
    // menu choice posts, and the setting is what build reads for the next window.
    aspectLocked = true;
    settings::write(&application, kvm::aspectRatioKey(videoDevice.serverSerial, videoDevice.deviceSerial), true);
    placePanel(true);
    link.notifyStateChanged();
}

void KVMViewer::handleUnlockAspectRatio(wxThreadEvent& event) {
    if (!forVideo(event)) return;
    aspectLocked = false;
    settings::write(&application, kvm::aspectRatioKey(videoDevice.serverSerial, videoDevice.deviceSerial), false);
    // The panel goes back in with wxEXPAND, so the picture may be stretched to the window's shape
    // again.
    placePanel(false);
    link.notifyStateChanged();
}
