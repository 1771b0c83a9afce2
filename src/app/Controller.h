#pragma once
// Every user interface of the client is a Controller: the window controller
// of the desktop, or the console controller in daemon mode. The base owns the
// kernel hot-plug monitor, so whichever controller exists runs it.

#include <wx/event.h>
#include <wx/string.h>

#include <memory>

#include "AppServices.h"

class LocalApplication;

class Controller : public wxEvtHandler {
public:
    // Starts the hot-plug monitor (when the program has one).
    Controller(const wxString& logTarget, LocalApplication& application, bool adminMode);
    // Stops and joins the hot-plug monitor.
    ~Controller() override;

    virtual void start() = 0;
    virtual void stop() = 0;

protected:
    wxString logTarget;
    LocalApplication& application;
    bool adminMode;

private:
    std::unique_ptr<HotPlugMonitorRun> monitor;
};
