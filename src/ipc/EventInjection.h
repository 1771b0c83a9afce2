#pragma once
// "EVT": a payload in its XML form put on the event bus as if a part of the
// client had posted it.

#include <wx/string.h>

// Main thread. Parses `xml`, checks its event id against the payload class
// its element names, and queues the event. "OK" when queued; a reply that
// begins with "ERROR" (and nothing queued) otherwise.
wxString injectSerializedEvent(const wxString& xml);

namespace injection {

// The payload classes whose elements can be injected, by element name.
bool isInjectableClass(const char* elementName);

}  // namespace injection
