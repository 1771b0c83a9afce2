#pragma once
// SIGTERM reaches the application in two halves: the signal handler only
// counts the signal (it may interrupt anything, so it neither allocates, locks
// nor logs), and a main-loop timer turns each counted signal into one exit
// request, whose chain ends the client in order.
//
// The chain runs on the main thread, which the toolkit or a page may hold for
// as long as it likes. So the handler also wakes a backstop thread, which
// gives the chain a few seconds and, if the process is still there, ends it
// itself in what order it can from outside the main thread (SigtermBackstop).

#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "OwnedFd.h"

class LocalApplication;

namespace sigterm {

// Installs the counting handler (keeping the previous disposition) / puts
// the previous disposition back.
void install();
void restore();
// Signals counted since the process started.
unsigned count();
// The shutdown chain took a step (main thread): a chain still advancing
// when the backstop's time is up gets a little longer (SigtermBackstop).
void chainAdvanced();

}  // namespace sigterm

class SignalWatcher : public wxTimer {
public:
    // `alreadyHandled`: the count when the application installed the handler,
    // so signals that arrive during the start-up are still answered.
    SignalWatcher(LocalApplication& app, unsigned alreadyHandled);
    // Starts polling the counter on the main loop.
    void begin();
    // Turns every signal counted since the last call into one onSigTerm.
    void check();
    void Notify() override { check(); }

private:
    LocalApplication& app;
    unsigned handled;
};

// Ends the process when a SIGTERM has not ended it in time, whatever holds
// the main thread: it shuts down every link to a server (so each server lets
// go of the devices this client uses through it; the devices attached to the
// local kernel go as the driver's sockets close with the process), removes
// the daemon's pid file, writes one record of what it did (standard error,
// the system log, the log file) and exits with status 0, as the orderly end
// does. It takes no lock another thread may hold and allocates nothing once
// it acts, since the thread it stands in for may be stopped anywhere.
//
// Its time: kGrace after the first SIGTERM. The chain ends in well under a
// second when the main thread is free; one that has taken a step since the
// last look (sigterm::chainAdvanced) is given kStep more at a time, but never
// past kLimit, so that the process ends within 10 s of the signal on a loaded
// machine. One backstop runs at a time, in the process that runs the client
// (after the daemon's fork); it ends with its object, also when the process
// ends by an orderly exit first.
class SigtermBackstop {
public:
    static constexpr std::chrono::milliseconds kGrace{5000};
    static constexpr std::chrono::milliseconds kStep{1000};
    static constexpr std::chrono::milliseconds kLimit{8000};

    struct Plan {
        // The count when the client installed the handler: a later signal,
        // also one before the backstop started, sets it off.
        unsigned baseline = 0;
        // The daemon's pid file, removed only while it still holds this
        // process's pid; "" for none.
        std::string pidFile;
        // The log file the client writes, "" for none.
        std::string logFile;
    };

    explicit SigtermBackstop(Plan plan);
    ~SigtermBackstop();
    SigtermBackstop(const SigtermBackstop&) = delete;
    SigtermBackstop& operator=(const SigtermBackstop&) = delete;

    // Whether its thread could be started.
    bool running() const { return thread.joinable(); }

private:
    void watch();
    [[noreturn]] void end(std::chrono::milliseconds waited);
    bool removeOwnPidFile() const;
    void writeRecord(const char* text) const;

    const Plan plan;
    // The time zone's offset as the backstop started, for the record's time:
    // the conversion of the C library may take a lock.
    long utcOffsetSeconds = 0;
    std::atomic<bool> stopping{false};
    OwnedFd stopEvent;
    std::thread thread;
};
