#pragma once
// Client hooks: shell commands the user attaches, in the configuration file,
// to four moments in the life of a device (before and after its bind, before
// and after its release), for one device on one port of one server, a device
// model anywhere, or every device of one server.
//
// The commands run one after another on a thread of their own, never on the
// main thread: a hook may take long, or call this client back through its
// control channel ("orvclient -t LIST"), and the client must go on answering
// meanwhile. Each command gets standard input on /dev/null, a process group of
// its own and a time limit after which the whole group is killed. What must
// happen after a hook (the bind request after the before-bind hooks, say) is
// queued with it and runs when it has ended, so the order stays as if the
// hooks ran inline.

#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hooks {

enum class Moment { BeforeBind, AfterBind, BeforeUnbind, AfterUnbind };

// The hook name of a moment ("onClientBeforeBind" and so on), and its key
// stem in the hook group (settings::hookKey).
const char* hookName(Moment moment);
wxString stem(Moment moment);

// The three keys of a device at a moment, most specific first
// (settings::hookKeys).
std::vector<wxString> keysFor(Moment moment, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                              const wxString& serverKey);

// A text as one word for the shell: in single quotes, each single quote
// inside written as '\''.
wxString shellQuote(const wxString& text);

struct Command {
    wxString key;
    wxString command;
};
using Commands = std::vector<Command>;

// What running one command came to: the wait status as system() reports it
// (exit code times 256 after a normal end; -1 when it could not be started),
// and whether the time limit stopped it.
struct Outcome {
    int status = -1;
    bool timedOut = false;
};

// Runs one command through "/bin/sh -c", standard input on /dev/null, in a
// process group of its own; after `limit` the group is killed. `cancel`, when
// it becomes true, stops it early the same way.
Outcome runCommand(const wxString& command, std::chrono::milliseconds limit,
                   const std::function<bool()>& cancel = nullptr);

// The one thread that runs every hook of the client, in the order queued.
class Runner {
public:
    explicit Runner(std::chrono::milliseconds limit = std::chrono::seconds(60));
    ~Runner();  // stops the running command, drops the rest
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void setLimit(std::chrono::milliseconds limit);

    // Runs the commands in order, each to its end or its limit, then `then`
    // (on the runner's thread; it should only post events). With no commands
    // and nothing queued before, `then` runs at once on the caller's thread.
    void run(Commands commands, std::function<void()> then = nullptr);

    // Jobs queued or running.
    std::size_t pending();

private:
    struct Job {
        Commands commands;
        std::function<void()> then;
    };
    void threadRoutine();
    void execute(const Command& c);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::size_t running = 0;
    bool stopping = false;
    std::chrono::milliseconds limit;
    std::thread thread;
};

}  // namespace hooks
