/*
 * Wakes the event loop stored by the last OnEventLoopEnter, under a mutex that both storing and
 * waking take.
 */
#include "WakeSafeAppConsole.h"

#include <wx/evtloop.h>

void WakeSafeAppConsole::WakeUpIdle() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    if (wakeTarget) wakeTarget->WakeUp();
}

void WakeSafeAppConsole::OnEventLoopEnter(wxEventLoopBase* loop) {
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        wakeTarget = loop;
    }
    wxAppConsole::OnEventLoopEnter(loop);
}
