#pragma once
// What the tests of the statistics windows do as a user and as the bus:
// tick "Log to file", and post latency samples.

#include <wx/checkbox.h>

#include "BusHarness.h"
#include "SerializablePayloads.h"
#include "StatisticsViewer.h"

namespace statisticstest {

// Ticks or clears the check box as a click would.
inline void tickLogToFile(StatisticsViewer* viewer, bool on) {
    wxCheckBox* box = viewer->logToFileCheckBox();
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(on ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

// A ping answer of connection `id`, handled at once.
inline void postLatency(uint16_t id, float ms, const wxString& name) {
    bus::post<EventId::LatencyMeasured>(ConnectionLatencyStatisticPayload(id, ms, name));
    testbus::pump();
}

}  // namespace statisticstest
