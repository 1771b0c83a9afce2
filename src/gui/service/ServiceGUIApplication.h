#pragma once
// The service front end: the ordinary main window over a client that runs
// elsewhere on this machine as a service, reached only through the control
// socket. It holds no connection, driver, discovery or configuration of its
// own: every Application operation is one control command, the window's
// requests are forwarded as commands, and the servers and devices in the
// window come from asking the service for its state once a second.
//
// The process entry never creates it; a program or a test that wants it
// builds it directly.

#include <wx/app.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "EventBus.h"
#include "LocalApplication.h"
#include "ServiceRequests.h"

class GUIController;

// Everything but the toolkit's application object, so that tests can run it
// under the test program's own one (`owner`, the bus target).
class ServiceFrontEnd : public LocalApplication {
public:
    ServiceFrontEnd(wxAppConsole* owner, std::string socketPath);
    ~ServiceFrontEnd() override;

    // The start-up: false ends the program without its event loop.
    bool startUp();

    // Application, over the control channel. A failed request gives the
    // empty result (empty text, false, 0) and no message.
    wxString getConnectionIPAsString(uint16_t connectionId) override;
    wxString getSSLPeerInfoString(uint16_t connectionId) override;
    wxString getLogPath() override;
    bool hasCmdLineArg(const wxString& optionName) override;

    GUIController* window() const { return windowController.get(); }
    const wxString& windowLogTarget() const { return options.logTarget; }

protected:
    // Application: the service's settings, one CONFIG command each. A failed
    // request gives the empty result here too (empty text, "0"), never the
    // default, and a read of a text that may be unset finds it set, empty.
    wxString readSetting(const wxString& key, settings::Type type, const wxString& defaultText) override;
    std::optional<wxString> readSettingIfSet(const wxString& key) override;
    bool writeSetting(const wxString& key, settings::Type type, const wxString& text, bool flush) override;

    // One request to the service: its reply, or why it failed.
    virtual Result<wxString> request(const wxString& command);
    // A message box without parent, caption and OK button; `style` holds the icon.
    virtual void showMessage(const wxString& text, long style);
    // The window; tests may leave it out.
    virtual std::unique_ptr<GUIController> makeWindow(const wxString& logTarget);
    // Starts the front end again as a process of its own.
    virtual void restartFrontEnd();

    void handleAppExitRequest(wxThreadEvent& event);
    void handleInstallUninstallService(wxThreadEvent& event);
    // Logging off ends the front end at once; the service goes on.
    void handleQueryEndSession(wxCloseEvent& event);

private:
    // Sends `command` when it could be built (its builder logged why not);
    // the reply, unexamined.
    Result<wxString> send(const std::optional<wxString>& command);

    // Forwarders: the payload of the event's own class as "EVT" XML ...
    template <EventId Id>
    void forwardPayload(wxThreadEvent& event);
    // ... or a plain command.
    void forwardAutoFindToggle(wxThreadEvent& event);
    void forwardAutoUseAllToggle(wxThreadEvent& event);
    void forwardReverseToggle(wxThreadEvent& event);
    void forwardSSLReverseToggle(wxThreadEvent& event);
    void forwardListReverseClients(wxThreadEvent& event);
    void bindHandlers();

    void pollingThreadRoutine();
    // Stops the polling thread and waits for it (at most one request).
    void endPolling();
    // From the polling thread: the message is shown on the main thread, and
    // AppExitRequest follows when it has been closed.
    void reportAndExit(const wxString& message);

    std::string socketPath;
    std::unique_ptr<GUIController> windowController;
    bus::Bindings frontEndBindings;
    std::thread pollingThread;
    std::atomic<bool> stopPolling{false};
    // Wakes the polling thread from its pause when the front end ends.
    std::mutex pauseMutex;
    std::condition_variable pauseEnd;
    // Calls onto the main thread; its pending calls go with it.
    wxEvtHandler mainThread;
};

class ServiceGUIApplication : public wxApp, public ServiceFrontEnd {
public:
    // The control socket of IPCPaths.
    ServiceGUIApplication();
    bool OnInit() override;
};
