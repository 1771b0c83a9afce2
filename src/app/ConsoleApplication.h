#pragma once
// The window-less application object: the control command of a second
// instance, and daemon mode.

#include <wx/app.h>

#include "LocalApplication.h"

class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    ConsoleApplication() : LocalApplication(this) {}
    ~ConsoleApplication() override { releaseObjects(); }

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
};
