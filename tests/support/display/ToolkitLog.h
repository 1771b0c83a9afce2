#pragma once
// What the toolkit underneath the windows says when a window is made or
// sized wrongly: GTK's criticals (a call it refused) and the warnings of GTK,
// GDK and GObject. The display tests' main listens from the start (GLib's
// log writer, which the client leaves to GLib); each such record is kept
// and, where the test program does not tolerate them, fails the test that
// is running, with the record's text and the test's scoped traces. Every
// record still reaches standard error as before.

#include <string>
#include <vector>

namespace display {

// Installs the listener; call once, before the toolkit starts.
void listenToToolkit(bool failRunningTest);

// Every complaint ("<domain>: <message>") recorded so far.
std::vector<std::string> toolkitComplaints();

// While it lives, complaints holding one of these texts fail no test (they
// are still recorded and printed): what GTK says of every window laid out
// in less room than it needs, which a page larger than the screen is.
class ToleratedComplaints {
public:
    explicit ToleratedComplaints(std::vector<std::string> texts);
    ~ToleratedComplaints();
    ToleratedComplaints(const ToleratedComplaints&) = delete;
    ToleratedComplaints& operator=(const ToleratedComplaints&) = delete;

private:
    std::vector<std::string> previous;
};

}  // namespace display
