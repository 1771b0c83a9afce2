#pragma once
// The console of one KVM target: a top-level window with the target's screen
// (the video panel, which also takes the keyboard and mouse for the target),
// a tool bar whose "Options..." button opens the viewer's menu (settings,
// aspect ratio, stay on top, rename, screenshot, statistics, Ctrl+Alt+Del,
// keep-awake, mouse mode, audio, the ATX buttons), and a title with the
// target's name, the relative mouse's release hint and the emulator's state.
// It keeps its size and position per capture device, plays the target's
// sound (KVMAudio) as the user chose, and drives the target through its
// target link (KVMTargetLink).
//
// Made by KVMIP::openViewer through makeKVMViewer; destroyed by the toolkit
// after the controller handled its close (or went itself). Its texts are
// taken from the controller when it is made. Main thread only; the threads
// of its link, panel and audio are joined before it goes.

#include <wx/frame.h>

#include <memory>
#include <optional>
#include <vector>

#include "CaptureFormats.h"
#include "EventBus.h"
#include "KVMSessionStatistics.h"
#include "KVMTargetLink.h"
#include "KVMViewerBase.h"
#include "KVMViewerRules.h"

class KVMAudio;
class KVMIP;
class KVMPanel;
class Application;
class ServerDirectory;
class PositionKeeper;
class WhenSized;
class wxMenu;

class KVMViewer : public wxFrame, public KVMViewerBase {
public:
    // The viewer of video device `video` attached under vhci port `port`,
    // shown; null (logged) when its layout is missing. `sound` and
    // `emulator` may be empty records.
    static KVMViewer* open(KVMIP& controller, Application& application, int port,
                           const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& sound,
                           const OsDeviceBoundEventPayload& emulator, KVMTargetLink::Seams linkSeams = {});
    ~KVMViewer() override;
    // Notes where the frame stands while the window is still on the screen
    // (the toolkit hides a top-level window it destroys at once).
    bool Destroy() override;

    // KVMViewerBase.
    wxTopLevelWindow* window() override { return this; }
    void attachEmulator() override;
    void releaseInput() override;

    KVMPanel* getPanel() const { return panel; }
    KVMTargetLink& getLink() { return link; }
    KVMAudio& getAudio() { return *audio; }
    bool isAspectLocked() const { return aspectLocked; }
    KVMSessionStatisticsViewer* getStatisticsWindow() const { return statistics ? statistics->window() : nullptr; }
    const OsDeviceBoundEventPayload& getSoundDevice() const { return soundDevice; }
    // The Options menu as it would be shown now.
    std::unique_ptr<wxMenu> makeOptionsMenu();
    // The Options menu while it is on the screen, else null.
    wxMenu* getShownOptionsMenu() const { return shownMenu; }

private:
    KVMViewer(KVMIP& controller, Application& application, KVMTargetLink::Seams linkSeams);
    bool build(KVMIP& controller, int port, const OsDeviceBoundEventPayload& video,
               const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator);
    void bindBusHandlers();

    // The window's own events.
    void handleMenuCommand(wxCommandEvent& event);
    void handleClose(wxCloseEvent& event);
    void handleActivate(wxActivateEvent& event);
    void handleSize(wxSizeEvent& event);
    void showToolBar();
    void handleGrabLost(wxFocusEvent& event);
    void handleDisplayChanged(wxDisplayChangedEvent& event);

    // Bus events keyed by the video device.
    void handleOpenSettings(wxThreadEvent& event);
    void handleTakeScreenshot(wxThreadEvent& event);
    void handleStatusUpdate(wxThreadEvent& event);
    void handleAudioMode(wxThreadEvent& event);
    void handleAudioDeviceBound(wxThreadEvent& event);
    void handleToggleAlwaysOnTop(wxThreadEvent& event);
    void handleOpenStatistics(wxThreadEvent& event);
    void handleLockAspectRatio(wxThreadEvent& event);
    void handleUnlockAspectRatio(wxThreadEvent& event);
    void handleStateChanged(wxThreadEvent& event);

    // The payload's key is the video device's (the event goes on either way).
    bool forVideo(wxThreadEvent& event) const;
    QualifiedAddressPayload videoKey() const;
    QualifiedAddressPayload emulatorKey() const;
    QualifiedAddressPayload atxKey() const;
    void showOptionsMenu();
    void rename();
    void placePanel(bool shaped);
    int audioMode() const;
    void readDisplaySize();

    Application& application;
    const ServerDirectory& servers;
    KVMPanel* panel = nullptr;  // a child window
    bool relativeHotKeysWithWindows = false;
    std::vector<CaptureFormat> formats;
    OsDeviceBoundEventPayload soundDevice;
    bool waitingForSound = false;
    bool aspectLocked = false;
    bool closing = false;
    std::optional<wxPoint> placeWhenDestroyed;
    kvm::MenuTexts menuTexts;
    kvm::TitleTexts titleTexts;
    wxString renamePrompt, screenshotTitle;
    wxString productName;  // the title's name while the target has no nickname
    wxMenu* shownMenu = nullptr;

    KVMTargetLink link;
    std::unique_ptr<KVMAudio> audio;
    std::unique_ptr<WhenSized> toolBarShown;
    std::unique_ptr<PositionKeeper> placement;
    std::unique_ptr<KVMSessionStatistics> statistics;

    bus::Bindings bindings;
    bus::Bindings soundBinding;  // while waiting for the sound device
};

// KVMIP's viewer factory for the program.
KVMViewerBase* makeKVMViewer(KVMIP& controller, const OsDeviceBoundEventPayload& video,
                             const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator, int port);
