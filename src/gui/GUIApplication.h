#pragma once
// The desktop application object.

#include <wx/app.h>

#include <memory>

#include "ActiveWindow.h"
#include "AheadOfLayout.h"
#include "LocalApplication.h"

class GUIApplication : public wxApp, public LocalApplication {
public:
    GUIApplication();
    ~GUIApplication() override { releaseObjects(); }

    bool OnInit() override;
    void OnFatalException() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

protected:
    int showQuestion(const wxString& text, long style) override;
    wxString askKeyPassword(const wxString& prompt) override;
    // The main window, except in daemon mode.
    std::unique_ptr<Controller> makeController() override;

private:
    void onQueryEndSession(wxCloseEvent& event);

    std::unique_ptr<ActiveWindowTracker> activeWindow;
    // The control channel's requests handed out ahead of the window's layout.
    std::unique_ptr<aheadoflayout::PromptHandOut> promptHandOut;
};
