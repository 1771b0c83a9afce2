/*
 * Shows measured latencies in a dialog and, while its check box is on, writes them to a file. The
 * constructor puts a LatencyGraph into the loaded layout and binds the handlers; setLogging then
 * binds or unbinds writeStatisticsRow, so rows are written just while that binding exists. A
 * StatisticsWindowSlot holds the window through a weak reference, learns of its closing from the
 * window's close event and destroys it. showStatistics keeps one such slot for the main window's
 * opener.
 */
#include "StatisticsViewer.h"

#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include "DialogLayout.h"
#include "GUIController.h"
#include "LatencyGraph.h"
#include "SerializablePayloads.h"
#include "Settings.h"
#include "Translation.h"

namespace {

const char* const kLayoutName = "statisticsDialog";
const wxSize kInitialSize(600, 300);

}  // namespace

StatisticsViewer::StatisticsViewer(wxWindow* parent, int pingInterval, const wxString& fileName)
    : file(statisticsfile::pathInDocuments(fileName)) {
    // graph is still null on this return and on the one below; isLoaded() reports that, and
    // StatisticsWindowSlot::show() then deletes the window.
    if (!dialoglayout::load(*this, parent, kLayoutName)) return;
    checkBox = dialoglayout::control<wxCheckBox>(*this, "logToFileCheckBox");
    auto* latency = new LatencyGraph(pingInterval, this);
    if (!checkBox || !wxXmlResource::Get()->AttachUnknownControl("latencyGraph", latency, this)) {
        wxLogError("The layout \"%s\" has no place for the latency graph", kLayoutName);
        latency->Destroy();
        checkBox = nullptr;
        return;
    }
    graph = latency;
    checkBox->Bind(wxEVT_CHECKBOX, &StatisticsViewer::handleLogToFileCheckBox, this);
    Bind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::handleClose, this);
    Bind(wxEVT_CHAR_HOOK, &StatisticsViewer::handleKey, this);
    SetSize(kInitialSize);
    SetAutoLayout(true);
}

StatisticsViewer::~StatisticsViewer() { loggingBinding.unbindAll(); }

void StatisticsViewer::handleLogToFileCheckBox(wxCommandEvent& event) { setLogging(event.IsChecked()); }

void StatisticsViewer::setLogging(bool on) {
    // Without this check a second call with the same value could bind the row writer twice and put
    // each sample in the file twice.
    if (on == logging) return;
    if (on) {
        checkBox->SetLabel(wxString::Format(translate("LOGGING_DATA_TO"), file.path()));
        loggingBinding.bind(EventId::LatencyMeasured, &StatisticsViewer::writeStatisticsRow, this);
    } else {
        loggingBinding.unbindAll();
        checkBox->SetLabel(translate("LOG_TO_FILE_LABEL"));
    }
    logging = on;
    // The label's width changed.
    Layout();
}

void StatisticsViewer::handleClose(wxCloseEvent& event) {
    setLogging(false);
    Unbind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::handleClose, this);
    event.Skip();
}

void StatisticsViewer::handleKey(wxKeyEvent& event) {
    // The window has no button: Escape is its close box.
    if (IsEscapeKey(event)) {
        Close();
        return;
    }
    event.Skip();
}

void StatisticsViewer::writeStatisticsRow(wxThreadEvent& event) {
    // Other handlers of the same event still get it, whether or not a row is written.
    event.Skip();
    const auto sample = bus::payloadIf<ConnectionLatencyStatisticPayload>(event);
    // The graph logs a sample it cannot use.
    if (!sample || !latencygraph::isUsableLatency(sample->latency)) return;
    file.append(statisticsfile::line(wxDateTime::Now(), sample->connectionName, sample->connectionId, sample->latency));
}

// --- StatisticsWindowSlot ---

StatisticsWindowSlot::StatisticsWindowSlot(std::function<void()> changed) : changed(std::move(changed)) {}

StatisticsWindowSlot::~StatisticsWindowSlot() {
    // No one to tell any more.
    changed = nullptr;
    close();
}

bool StatisticsWindowSlot::show(StatisticsViewer* window) {
    if (!window->isLoaded()) {
        // Never shown; a half-made window is deleted at once.
        delete window;
        return false;
    }
    current = window;
    window->Bind(wxEVT_CLOSE_WINDOW, &StatisticsWindowSlot::handleWindowClose, this);
    window->Show();
    if (changed) changed();
    return true;
}

void StatisticsWindowSlot::close() {
    if (!isOpen()) return;
    forget();
}

void StatisticsWindowSlot::handleWindowClose(wxCloseEvent& event) {
    forget();
    event.Skip();
}

void StatisticsWindowSlot::forget() {
    StatisticsViewer* window = current.get();
    // Cleared before the window goes: Destroy() deletes it later, and until then the weak
    // reference would still point to it, so isOpen() would be true while changed runs.
    current = nullptr;
    // A close event that still reaches the window while it waits for deletion must not come back
    // here, where current is already null.
    window->Unbind(wxEVT_CLOSE_WINDOW, &StatisticsWindowSlot::handleWindowClose, this);
    // Carried out once the pending events are handled.
    window->Destroy();
    if (changed) changed();
}

void showStatistics(GUIController& gui, wxThreadEvent&) {
    // One window for the program; it goes with the main frame, its parent.
    static StatisticsWindowSlot slot;
    if (slot.isOpen() || !gui.mainFrame()) return;
    slot.show(new StatisticsViewer(gui.mainFrame(), settings::read(&gui.app(), settings::PingInterval)));
}
