#include "Controller.h"

#include "LocalApplication.h"

Controller::Controller(const wxString& logTarget, LocalApplication& application, bool adminMode)
    : logTarget(logTarget), application(application), adminMode(adminMode) {
    if (application.services.startHotPlugMonitor) monitor = application.services.startHotPlugMonitor();
}

Controller::~Controller() {
    // The monitor goes first: it posts events that the members below serve.
    monitor.reset();
}
