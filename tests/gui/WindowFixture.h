#pragma once
// A desktop client's main window on the virtual display: a LocalApplication
// on a configuration file in a temporary directory, without driver,
// connections, control channel or hot-plug monitor, and its GUIController.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <map>
#include <memory>

#include "BusHarness.h"
#include "CustomLogViewerController.h"
#include "DisplayHelpers.h"
#include "FoundServer.h"
#include "GUIController.h"
#include "LocalApplication.h"
#include "MessageBoxes.h"
#include "OrvTreeCtrl.h"
#include "StoredSettings.h"
#include "TempDir.h"

class WindowTestApplication : public LocalApplication {
public:
    explicit WindowTestApplication(const std::string& configFile) : LocalApplication(wxTheApp) {
        services = AppServices();
        options.configPath = configFile;
        initializeAndLoadConfig();
    }
    ~WindowTestApplication() override { releaseObjects(); }

    // The server directory, for fixtures that fill it as the core's handlers
    // would from the servers' reports.
    ServerDirectory& editableServers() { return directory; }

    // Start-up steps for tests that run the core behind the window.
    using LocalApplication::bindStartupHandlers;
    using LocalApplication::createConnectionManager;

    // The client's questions are asked in the message box of the window
    // application, for tests that answer them on the display; otherwise
    // nobody is asked (as without a window).
    bool asksInWindow = false;
    // Binds the quit request's handler alone, as the start-up binds it.
    void bindExitRequest() {
        exitBindings.bind(EventId::AppExitRequest, &WindowTestApplication::handleAppExitRequest,
                          static_cast<LocalApplication*>(this));
    }

protected:
    int showQuestion(const wxString& text, long style) override {
        return asksInWindow ? showQuestionBox(text, style) : LocalApplication::showQuestion(text, style);
    }

private:
    bus::Bindings exitBindings;
};

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override { closeWindow(); }

    // Each window starts from a new configuration file holding `settings`.
    void openWindow(const std::map<wxString, wxString>& settings = {}, const wxString& logTarget = "") {
        std::remove(dir.file("orvui.ini").c_str());
        application = std::make_unique<WindowTestApplication>(dir.file("orvui.ini"));
        for (const auto& [key, value] : settings) stored::set(*application, key, value);
        configure(*application);
        gui = std::make_unique<GUIController>(logTarget, *application, adminMode);
    }
    virtual void configure(WindowTestApplication&) {}

    void closeWindow() {
        if (gui) {
            if (gui->mainFrame()) gui->stop();
            gui.reset();
            display::yield();
        }
        application.reset();
        testbus::reopen();
    }

    // What main() wires once the window is up (the application's handlers and
    // its connection manager), then the server listening at `port` found.
    void connectApplicationTo(int port, Application* owner = nullptr) {
        application->bindStartupHandlers();
        application->createConnectionManager();
        found::serverAt(port, owner);
    }

    wxString setting(const wxString& key) { return stored::text(*application, key, "<none>"); }

    // Runs a menu item as if it had been chosen.
    void choose(const char* itemName) {
        wxCommandEvent event(wxEVT_MENU, wxXmlResource::GetXRCID(itemName));
        event.SetEventObject(gui->mainFrame());
        gui->mainFrame()->ProcessWindowEvent(event);
        testbus::pump();
    }

    OrvTreeCtrl& tree() { return *gui->treeCtrl(); }
    wxString rootText() { return tree().GetItemText(tree().GetRootItem()); }

    bool adminMode = false;  // of the next window
    TempDir dir{"orv-gui"};
    std::unique_ptr<WindowTestApplication> application;
    std::unique_ptr<GUIController> gui;
};
