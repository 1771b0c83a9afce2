#pragma once
// The controller of daemon mode: no window, so the message boxes that the rest
// of the client asks for become log records.

#include "Controller.h"
#include "EventBus.h"

class ConsoleController : public Controller {
public:
    ConsoleController(const wxString& logTarget, LocalApplication& application, bool adminMode);

    void start() override;
    void stop() override;

private:
    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);

    bus::Bindings bindings;
};
