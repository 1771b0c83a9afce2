#pragma once
// Records the bus events of chosen ids that reach it and passes them on.
// Bound after everything it watches, so it sees each event first.

#include <wx/event.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "EventBus.h"

class BusRecorder : public wxEvtHandler {
public:
    explicit BusRecorder(std::initializer_list<EventId> ids) {
        for (EventId id : ids) bindings.bind(id, &BusRecorder::handle, this);
    }

    int count(EventId id) const {
        return static_cast<int>(std::count(ids.begin(), ids.end(), static_cast<int>(id)));
    }
    // The last recorded event of `id`, or null.
    const wxThreadEvent* last(EventId id) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->GetId() == static_cast<int>(id)) return &*it;
        return nullptr;
    }
    void clear() {
        ids.clear();
        events.clear();
    }

    std::vector<int> ids;
    std::vector<wxThreadEvent> events;

private:
    void handle(wxThreadEvent& event) {
        ids.push_back(event.GetId());
        events.push_back(event);
        event.Skip();
    }
    bus::Bindings bindings;
};
