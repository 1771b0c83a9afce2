#pragma once
// The statistics windows: a modeless, resizable window with the latency
// graph of every connected server and a "Log to file" check box that, while
// on, appends every latency sample to a file in the documents folder. The
// main window's "Statistics" opens one (at most one at a time, file
// "orv_statistics.csv"); each KVM viewer can open one of its own
// (KVMSessionStatisticsViewer, file "orv_kvm_statistics.csv").
// Main thread only.

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <functional>

#include "EventBus.h"
#include "StatisticsFile.h"

class LatencyGraph;
class wxCheckBox;
class GUIController;

class StatisticsViewer : public wxDialog {
public:
    static constexpr const char* kFileName = "orv_statistics.csv";

    // A window under `parent` (the main frame, or a KVM viewer) with the
    // layout "statisticsDialog", its graph drawn for `pingInterval`, logging
    // to `fileName` in the documents folder. Not shown yet.
    StatisticsViewer(wxWindow* parent, int pingInterval, const wxString& fileName = kFileName);
    ~StatisticsViewer() override;

    // False when the layout could not be loaded; the window is then empty
    // and must not be shown.
    bool isLoaded() const { return graph != nullptr; }

    LatencyGraph* latencyGraph() const { return graph; }
    wxCheckBox* logToFileCheckBox() const { return checkBox; }
    const wxString& csvPath() const { return file.path(); }
    bool isLogging() const { return logging; }

    void handleLogToFileCheckBox(wxCommandEvent& event);

private:
    void handleClose(wxCloseEvent& event);
    void handleKey(wxKeyEvent& event);
    void writeStatisticsRow(wxThreadEvent& event);
    void setLogging(bool on);

    LatencyGraph* graph = nullptr;
    wxCheckBox* checkBox = nullptr;
    StatisticsFile file;
    bool logging = false;
    bus::Bindings loggingBinding;
};

// Where an owner keeps its one statistics window. The window goes away by its
// close box (the slot forgets it) or by close() (destroyed without a close
// event); the slot closes it when it goes itself.
class StatisticsWindowSlot {
public:
    // `changed` runs after a window was opened or forgotten.
    explicit StatisticsWindowSlot(std::function<void()> changed = {});
    ~StatisticsWindowSlot();
    StatisticsWindowSlot(const StatisticsWindowSlot&) = delete;
    StatisticsWindowSlot& operator=(const StatisticsWindowSlot&) = delete;

    bool isOpen() const { return current.get() != nullptr; }
    StatisticsViewer* window() const { return current.get(); }

    // Shows `window` modeless and keeps it; a window whose layout did not
    // load is destroyed and false is returned.
    bool show(StatisticsViewer* window);
    void close();

private:
    void handleWindowClose(wxCloseEvent& event);
    void forget();

    wxWeakRef<StatisticsViewer> current;
    std::function<void()> changed;
};

// The main window's opener for ShowStatistics: opens the window over the main
// frame unless one is open already (then nothing happens, the open one is not
// even raised).
void showStatistics(GUIController& gui, wxThreadEvent& event);
