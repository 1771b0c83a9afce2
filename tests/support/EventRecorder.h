#pragma once
// Records every bus event of the given ids (a copy, payload included) and
// passes it on, so receivers bound earlier still see it. Main thread.

#include <wx/event.h>

#include <memory>
#include <vector>

#include "EventBus.h"

namespace testbus {

class EventRecorder {
public:
    explicit EventRecorder(std::initializer_list<EventId> ids) {
        for (EventId id : ids) bindings.bind(id, &EventRecorder::handle, this);
    }

    std::vector<const wxThreadEvent*> of(EventId id) const {
        std::vector<const wxThreadEvent*> found;
        for (const auto& e : events)
            if (e->GetId() == static_cast<int>(id)) found.push_back(e.get());
        return found;
    }
    size_t count(EventId id) const { return of(id).size(); }

    // The payloads of class T carried by the events of `id`, in order.
    template <class T>
    std::vector<T> payloads(EventId id) const {
        std::vector<T> found;
        for (const wxThreadEvent* e : of(id))
            if (bus::holds<T>(*e)) found.push_back(*bus::payloadIf<T>(*e));
        return found;
    }
    void clear() { events.clear(); }

private:
    void handle(wxThreadEvent& event) {
        events.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
        event.Skip();
    }

    std::vector<std::unique_ptr<wxThreadEvent>> events;
    bus::Bindings bindings;
};

}  // namespace testbus
