/*
 * Keeps a list of the running modal dialogs, fed by the toolkit's Enter and Exit hooks, and a
 * queue of windows waiting for that list to empty. showWhenFree either shows at once or queues;
 * the last Exit posts showWaiting, which runs the queue from the event loop.
 */
#include "ModalWatch.h"

#include <algorithm>

ModalWatch::ModalWatch() { Register(); }

bool ModalWatch::modalRunning() {
    running.erase(std::remove_if(running.begin(), running.end(), [](const auto& d) { return !d; }), running.end());
    return !running.empty();
}

bool ModalWatch::modalRunningOver(const wxDialog& dialog) {
    // Called for its clean-up: without it, an entry of a dialog already gone could pass for one
    // running over this dialog.
    modalRunning();
    const auto below = std::find_if(running.begin(), running.end(), [&](const auto& d) { return d == &dialog; });
    return below != running.end() && below + 1 != running.end();
}

void ModalWatch::showWhenFree(wxWindow& window, std::function<void()> show) {
    if (!modalRunning()) {
        show();
        return;
    }
    auto same = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.window == &window; });
    if (same != waiting.end())
        same->show = std::move(show);
    else
        waiting.push_back({&window, std::move(show)});
}

void ModalWatch::cancel(wxWindow& window) {
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.window == &window; }),
                  waiting.end());
}

int ModalWatch::Enter(wxDialog* dialog) {
    running.emplace_back(dialog);
    return wxID_NONE;
}

void ModalWatch::Exit(wxDialog* dialog) {
    running.erase(std::remove_if(running.begin(), running.end(), [&](const auto& d) { return !d || d == dialog; }),
                  running.end());
    // Once the dialog's own run has returned and it is out of the way.
    if (running.empty() && !waiting.empty()) CallAfter(&ModalWatch::showWaiting);
}

void ModalWatch::showWaiting() {
    // The queue stays as it is; the Exit of that dialog posts this call again.
    if (modalRunning()) return;  // another one has opened since
    std::vector<Waiting> now;
    // Emptied before the callbacks run, so one that queues a window again does not change the list
    // being walked.
    now.swap(waiting);
    for (Waiting& w : now)
        if (w.window && !w.window->IsBeingDeleted()) w.show();
}

ModalWatch& modalWatch() {
    // Never deleted: the toolkit's list of hooks may go first at exit.
    static ModalWatch* watch = new ModalWatch;
    return *watch;
}
