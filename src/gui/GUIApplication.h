#pragma once
// The desktop application object.

#include <wx/app.h>

#include "LocalApplication.h"

class GUIApplication : public wxApp, public LocalApplication {
public:
    GUIApplication() : LocalApplication(this) {}

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

protected:
    bool askKeyPasswordInWindow(const wxString& prompt, wxString* answer) override;
};
