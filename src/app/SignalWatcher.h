#pragma once
// SIGTERM reaches the application in two halves: the signal handler only
// counts the signal (it may interrupt anything, so it neither allocates, locks
// nor logs), and a main-loop timer turns each counted signal into one exit
// request. No thread is involved, so nothing outlives the application object.

#include <wx/timer.h>

class LocalApplication;

namespace sigterm {

// Installs the counting handler (keeping the previous disposition) / puts
// the previous disposition back.
void install();
void restore();
// Signals counted since the process started.
unsigned count();

}  // namespace sigterm

class SignalWatcher : public wxTimer {
public:
    // `alreadyHandled`: the count when the application installed the handler,
    // so signals that arrive during the start-up are still answered.
    SignalWatcher(LocalApplication& app, unsigned alreadyHandled);
    // Starts polling the counter on the main loop.
    void begin();
    // Turns every signal counted since the last call into one onSigTerm.
    void check();
    void Notify() override { check(); }

private:
    LocalApplication& app;
    unsigned handled;
};
