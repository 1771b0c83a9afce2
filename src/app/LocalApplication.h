#pragma once
// The USB client carried by both application objects: owns the configuration,
// the controller, the connection manager, the driver and the control-channel
// server, and implements the Application interface on the configuration file.

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/event.h>

#include <functional>
#include <memory>
#include <mutex>

#include "Application.h"
#include "EventBus.h"

class LocalApplication : public Application {
public:
    explicit LocalApplication(wxEvtHandler* owner);
    ~LocalApplication() override;

    // Start-up; `toolkitOnInit` runs the toolkit's own OnInit (which parses the
    // command line through the two functions below).
    bool OnInitImpl(const std::function<bool()>& toolkitOnInit);
    void OnFatalExceptionImpl();
    bool OnCmdLineParsedImpl(wxCmdLineParser& parser);

    // Application
    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, int value, bool flush) override;
    bool configReadString(const wxString& key, wxString* out) override;
    bool configReadString(const wxString& key, wxString* out, const wxString& defaultValue) override;
    wxString configReadString(const wxString& key, const wxString& defaultValue) override;
    bool configReadLong(const wxString& key, long* out, long defaultValue) override;
    long configReadLong(const wxString& key, long defaultValue) override;
    int configReadInt(const wxString& key, int defaultValue) override;
    bool configReadBool(const wxString& key, bool defaultValue) override;
    wxString getConnectionIPAsString(uint16_t connectionId) override;
    wxString getSSLPeerInfoString(uint16_t connectionId) override;
    wxString getLogPath() override;
    bool hasCmdLineArg(const wxString& optionName) override;

    // Main thread: a transport thread waits for a TLS key password (GetPassword).
    void handleGetPassword(wxThreadEvent& event);

    // Binds one handler of the application core on the application object.
    template <class C>
    void bindHandler(void (C::*method)(wxThreadEvent&), C* receiver, EventId id) {
        bindings.bind(id, method, receiver);
    }

    // Command-line results.
    wxString logTarget;
    wxString configPath;
    wxString language;
    wxString redirectPath;
    wxString controlCommand;
    bool daemonMode = false;
    bool adminMode = false;
    bool preferIPv6 = false;
    bool traceMessages = false;
    bool autoFindEnabled = true;
    bool startMinimized = false;

    // Modes read at start-up.
    bool rdpMode = false;
    bool qualifyByName = false;
    bool qualifyByInterface = false;

    // Exit flags.
    bool restartOnExit = false;
    bool noRestart = false;
    bool deleteConfigOnExit = false;

protected:
    // Asks the user for a key password in a modal dialog; false when this
    // application object has no windows to ask in.
    virtual bool askKeyPasswordInWindow(const wxString& prompt, wxString* answer) { return false; }

    wxEvtHandler* owner;
    bus::Bindings bindings;
    std::unique_ptr<wxConfigBase> config;
    std::recursive_mutex configMutex;
    wxCmdLineParser* parsedCmdLine = nullptr;
};

// The process exit status returned by main; only the control path changes it.
extern int exitStatus;
