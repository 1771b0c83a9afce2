#include "SignalWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "Globals.h"
#include "LinkSockets.h"
#include "LocalApplication.h"

namespace sigterm {
namespace {

std::atomic<unsigned> received{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler needs a lock-free counter");
// What the handler writes to, to wake the backstop. Made once and never
// closed: a handler may be about to write to it at any moment, and a closed
// number could meanwhile name another file.
std::atomic<int> wakeDescriptor{-1};
std::atomic<unsigned> chainSteps{0};

struct sigaction previous;
bool installed = false;

extern "C" void onSignal(int) {
    const int saved = errno;
    received.fetch_add(1, std::memory_order_relaxed);
    const int wake = wakeDescriptor.load(std::memory_order_relaxed);
    if (wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
    errno = saved;
}

}  // namespace

void install() {
    if (installed) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &previous) == 0) installed = true;
}

void restore() {
    if (!installed) return;
    sigaction(SIGTERM, &previous, nullptr);
    installed = false;
}

unsigned count() { return received.load(std::memory_order_acquire); }

void chainAdvanced() { chainSteps.fetch_add(1, std::memory_order_release); }

namespace {

// The descriptor the handler wakes the backstop by, made on first use.
int wakeEvent() {
    int wake = wakeDescriptor.load();
    if (wake >= 0) return wake;
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;
    if (wakeDescriptor.compare_exchange_strong(wake, made)) return made;
    ::close(made);
    return wake;
}

unsigned steps() { return chainSteps.load(std::memory_order_acquire); }

}  // namespace
}  // namespace sigterm

namespace {
// Short enough that a stop request feels immediate, long enough to cost nothing.
constexpr int kPollMilliseconds = 200;
}  // namespace

SignalWatcher::SignalWatcher(LocalApplication& app, unsigned alreadyHandled)
    : app(app), handled(alreadyHandled) {}

void SignalWatcher::begin() { Start(kPollMilliseconds); }

void SignalWatcher::check() {
    const unsigned now = sigterm::count();
    while (handled != now) {
        ++handled;
        app.onSigTerm();
    }
}

// --- The backstop ---

namespace {

// A line of text in a fixed buffer: what the backstop writes once it acts
// is put together without allocating.
class FixedText {
public:
    FixedText& operator<<(const char* text) {
        while (*text && length < sizeof buffer - 1) buffer[length++] = *text++;
        buffer[length] = '\0';
        return *this;
    }
    FixedText& number(unsigned long value, int digits = 1) {
        char reversed[24];
        int n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value || n < digits);
        while (n && length < sizeof buffer - 1) buffer[length++] = reversed[--n];
        buffer[length] = '\0';
        return *this;
    }
    const char* text() const { return buffer; }
    std::size_t size() const { return length; }

private:
    char buffer[512] = {};
    std::size_t length = 0;
};

struct CivilTime {
    long year;
    unsigned month, day, hour, minute, second;
};

// Seconds since 1970 (local) as a calendar date and time, by arithmetic only.
CivilTime civilTime(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to year, month, day in the proleptic Gregorian
    // calendar, with eras of 400 years starting on 0000-03-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilTime t{};
    t.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    t.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    t.year = static_cast<long>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest / 60 % 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// One record to the system logger, as PosixEventLog writes them.
void sendToSystemLog(const char* record, std::size_t size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const OwnedFd socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (!socket) return;
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno == EPROTOTYPE) continue;
            return;
        }
        // A stream logger separates records by a NUL byte.
        (void)::send(socket.get(), record, size + (type == SOCK_STREAM ? 1 : 0), MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
}

}  // namespace

SigtermBackstop::SigtermBackstop(Plan given) : plan(std::move(given)) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local)) utcOffsetSeconds = local.tm_gmtoff;
    stopEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (sigterm::wakeEvent() < 0 || !stopEvent) return;
    // Started with every signal blocked, so that no signal is ever delivered
    // to this thread: they reach the threads they reached before.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        thread = std::thread(&SigtermBackstop::watch, this);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

SigtermBackstop::~SigtermBackstop() {
    if (!thread.joinable()) return;
    stopping = true;
    const std::uint64_t one = 1;
    (void)!::write(stopEvent.get(), &one, sizeof one);
    thread.join();
}

void SigtermBackstop::watch() {
    using Clock = std::chrono::steady_clock;
    const int wake = sigterm::wakeEvent();
    bool signalled = false;
    Clock::time_point since, deadline;
    unsigned stepsSeen = 0;
    for (;;) {
        if (stopping) return;
        const Clock::time_point now = Clock::now();
        if (!signalled && sigterm::count() != plan.baseline) {
            signalled = true;
            since = now;
            deadline = now + kGrace;
            stepsSeen = sigterm::steps();
        }
        if (signalled && now >= deadline) {
            const unsigned steps = sigterm::steps();
            if (steps == stepsSeen || now >= since + kLimit)
                end(std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
            stepsSeen = steps;
            deadline = std::min(now + kStep, since + kLimit);
        }
        int timeout = -1;
        if (signalled) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeout = static_cast<int>(std::max<long long>(left, 0));
        }
        pollfd events[2] = {{wake, POLLIN, 0}, {stopEvent.get(), POLLIN, 0}};
        (void)::poll(events, 2, timeout);
        std::uint64_t drained;
        while (::read(wake, &drained, sizeof drained) > 0) {
        }
    }
}

void SigtermBackstop::end(std::chrono::milliseconds waited) {
    const int links = linksockets::shutDownAll();
    const bool pidFileRemoved = removeOwnPidFile();
    const auto tenths = static_cast<unsigned long>((waited.count() + 50) / 100);
    FixedText text;
    text << "Caught SIGTERM, and the orderly shutdown had not ended ";
    text.number(tenths / 10) << ".";
    text.number(tenths % 10) << " s later: shut down ";
    text.number(static_cast<unsigned long>(links)) << (links == 1 ? " server link" : " server links");
    if (pidFileRemoved) text << ", removed the pid file";
    text << ", ending the client now";
    writeRecord(text.text());
    // As the orderly end: main returns 0 unless a control command failed.
    ::_exit(0);
}

bool SigtermBackstop::removeOwnPidFile() const {
    if (plan.pidFile.empty()) return false;
    const char* path = plan.pidFile.c_str();
    // Only this process's own file: one a later daemon wrote in its place, or
    // another user's, stays.
    const OwnedFd file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    char held[32] = {};
    const ssize_t n = ::read(file.get(), held, sizeof held - 1);
    FixedText own;
    own.number(static_cast<unsigned long>(::getpid()));
    if (n != static_cast<ssize_t>(own.size()) || std::memcmp(held, own.text(), own.size()) != 0) return false;
    return ::unlink(path) == 0;
}

void SigtermBackstop::writeRecord(const char* text) const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime t = civilTime(static_cast<long long>(now.tv_sec) + utcOffsetSeconds);

    FixedText line;
    line << text << "\n";
    writeAll(STDERR_FILENO, line.text(), line.size());

    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    FixedText record;
    record << "<";
    record.number(LOG_USER | LOG_WARNING) << ">" << months[(t.month + 11) % 12] << " ";
    record << (t.day < 10 ? " " : "");
    record.number(t.day) << " ";
    record.number(t.hour, 2) << ":";
    record.number(t.minute, 2) << ":";
    record.number(t.second, 2) << " " << kClientName << ": " << text;
    sendToSystemLog(record.text(), record.size());

    if (plan.logFile.empty()) return;
    // As the log file's own lines (LogLine.h), in one write, which the file's
    // writer also keeps to, so no line of its is cut.
    FixedText entry;
    entry.number(static_cast<unsigned long>(t.year), 4) << "-";
    entry.number(t.month, 2) << "-";
    entry.number(t.day, 2) << " ";
    entry.number(t.hour, 2) << ":";
    entry.number(t.minute, 2) << ":";
    entry.number(t.second, 2) << " WARN  :" << text << "\n";
    const OwnedFd log(::open(plan.logFile.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (log) writeAll(log.get(), entry.text(), entry.size());
}
