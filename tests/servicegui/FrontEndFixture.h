#pragma once
// The service front end under the test program's toolkit application, with
// its requests, messages and process end observed.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "BusHarness.h"
#include "DisplayHelpers.h"
#include "GUIController.h"
#include "ServiceGUIApplication.h"

// Talks to the control socket at `socketPath`; a scripted reply table, when
// filled, answers instead (no entry: the request fails).
class ObservedFrontEnd : public ServiceFrontEnd {
public:
    explicit ObservedFrontEnd(const std::string& socketPath = "") : ServiceFrontEnd(wxTheApp, socketPath) {}

    // Replies by exact command, else by the command word before the first ",".
    void script(const std::map<wxString, wxString>& table) {
        std::lock_guard<std::mutex> lock(mutex);
        scripted = true;
        replies = table;
    }
    std::vector<wxString> sent() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    void clearSent() {
        std::lock_guard<std::mutex> lock(mutex);
        requests.clear();
    }

    std::vector<std::pair<wxString, long>> messages;  // main thread
    std::optional<int> exitStatus;
    bool withWindow = true;

protected:
    Result<wxString> request(const wxString& command) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(command);
            if (scripted) {
                auto it = replies.find(command);
                if (it == replies.end()) it = replies.find(command.BeforeFirst(','));
                if (it == replies.end()) return Failure("no service here");
                return it->second;
            }
        }
        return ServiceFrontEnd::request(command);
    }
    void showMessage(const wxString& text, long style) override { messages.emplace_back(text, style); }
    void endProcess(int status) override { exitStatus = status; }
    std::unique_ptr<GUIController> makeWindow(const wxString& target) override {
        return withWindow ? ServiceFrontEnd::makeWindow(target) : nullptr;
    }

private:
    std::mutex mutex;
    bool scripted = false;
    std::map<wxString, wxString> replies;
    std::vector<wxString> requests;
};

class FrontEndTest : public ::testing::Test {
protected:
    void TearDown() override {
        frontEnd.reset();
        display::yield();
        testbus::reopen();
    }

    std::unique_ptr<ObservedFrontEnd> frontEnd;
};
