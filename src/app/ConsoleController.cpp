/*
 * Turns message-box events into log records. The constructor binds both handlers, so start() has
 * nothing left to do, and stop() unbinds them.
 */
#include "ConsoleController.h"

#include <wx/log.h>

#include "LocalApplication.h"
#include "Payloads.h"

ConsoleController::ConsoleController(const wxString& logTarget, LocalApplication& application, bool adminMode)
    : Controller(logTarget, application, adminMode) {
    bindings.bind(EventId::DisplaySingleMessageBox, &ConsoleController::handleDisplaySingleMessageBox, this);
    bindings.bind(EventId::DisplayCoalescableMessageBox, &ConsoleController::handleDisplayCoalescableMessageBox,
                  this);
}

void ConsoleController::start() {}

void ConsoleController::stop() { bindings.unbindAll(); }

void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    // An event without a MessageBoxEvent payload is dropped. The text is an argument to "%s", so a
    // percent sign in it is not read as a format.
    if (const auto box = bus::payloadIf<MessageBoxEvent>(event)) wxLogMessage("%s", box->message);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    if (const auto box = bus::payloadIf<MessageBoxEvent>(event)) wxLogMessage("%s", box->message);
}
