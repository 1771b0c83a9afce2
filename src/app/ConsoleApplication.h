#pragma once
// The window-less application object: the control command of a second
// instance, and daemon mode.

#include "LocalApplication.h"
#include "WakeSafeAppConsole.h"

// Its main loop ends while threads may still log (a client hook that runs on
// at shutdown: its thread is stopped only when this object goes), and each
// record wakes the loop: WakeSafeAppConsole keeps those wake-ups off a loop
// that has ended.
class ConsoleApplication : public WakeSafeAppConsole, public LocalApplication {
public:
    ConsoleApplication() : LocalApplication(this) {}
    ~ConsoleApplication() override { releaseObjects(); }

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
};
