/*
 * Runs a pseudo-terminal with a worker thread that carries bytes between the pty master and an
 * AdapterPeer, which decides the answers. Public methods change or read the peer under one mutex,
 * and those that queue something for the client also write to an eventfd, so that the thread
 * leaves its poll at once. In a round the thread takes in open and close events, then the client's
 * bytes, then lets the peer send what is due and writes it out. The counts of opens and closes
 * decide whether the line is used.
 */
#include "AdapterSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Termios speeds are codes that need not equal the baud rate, hence the table. A speed outside it
// gives 0, which lineSpeed() also returns when there is no master.
unsigned speedOf(speed_t s) {
    static const std::pair<speed_t, unsigned> table[] = {
        {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
        {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (auto [code, value] : table)
        if (code == s) return value;
    return 0;
}

}  // namespace

// The thread starts last, because run() uses the descriptors made here. If no pty can be made, it
// never starts and the link path stays empty, which is how the caller can tell.
AdapterSimulator::AdapterSimulator(Kind kind) : peer(kind) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    int slave = -1;
    char name[128] = {};
    // Raw from the start: a line discipline in cooked mode would echo and
    // translate the simulator's bytes before the client configures the port.
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) return;
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    slaveName = name;
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char folder[] = "/tmp/orv-adapter-XXXXXX";
    if (::mkdtemp(folder)) {
        linkFolder = folder;
        linkPath = linkFolder + "/tty";
        if (::symlink(name, linkPath.c_str()) != 0) linkPath.clear();
    }
    // Watching begins after the constructor's own open and close of the slave, so neither is
    // counted and the first open seen comes from outside.
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(notify, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread = std::thread(&AdapterSimulator::run, this);
}

// The thread must have ended before its descriptors are closed. The link goes before the folder,
// since rmdir removes only an empty one.
AdapterSimulator::~AdapterSimulator() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake();
    if (thread.joinable()) thread.join();
    if (master >= 0) ::close(master);
    if (notify >= 0) ::close(notify);
    if (wakeFd >= 0) ::close(wakeFd);
    if (!linkPath.empty()) ::unlink(linkPath.c_str());
    if (!linkFolder.empty()) ::rmdir(linkFolder.c_str());
}

// Takes no lock, so it may be called with the mutex held or free. Several wakes before the next
// round add up in the eventfd and are drained together.
void AdapterSimulator::wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
}

// --- Settings and commands -------------------------------------------------------

void AdapterSimulator::setVersion(uint8_t major, uint8_t minor, uint8_t revision) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.version[0] = major;
    peer.version[1] = minor;
    peer.version[2] = revision;
}

void AdapterSimulator::setState(uint8_t s) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.state = s;
}

void AdapterSimulator::setDropPercent(unsigned percent, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.setDropPercent(percent, seed);
}

void AdapterSimulator::setRetransmit(std::chrono::milliseconds after) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.retransmitAfter = after;
}

void AdapterSimulator::setSilent(bool on, bool untilReopen) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.silent = on;
    // Stored only together with silence: setSilent(false, true) leaves no flag behind.
    peer.silentUntilReopen = on && untilReopen;
}

void AdapterSimulator::setGreeting(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.greeting = on;
}

void AdapterSimulator::setGpioLevel(uint8_t pin, bool level) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.gpioLevels[pin] = level;
}

std::map<uint8_t, std::vector<uint8_t>> AdapterSimulator::descriptorAnswers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.descriptors;
}

unsigned AdapterSimulator::enumerations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.enumerations;
}

// The responder runs with the mutex held, and std::mutex is not recursive: calling a locking
// method of the simulator from it would deadlock.
void AdapterSimulator::setResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.responder = std::move(r);
}

void AdapterSimulator::sendFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        peer.queue(minId, payload);
    }
    wake();
}

// The bytes go straight to the peer's output, past its numbering and resending, and are lost if
// the port is closed when the thread writes them.
void AdapterSimulator::sendRaw(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        peer.queueRaw(bytes);
    }
    wake();
}

void AdapterSimulator::sendCorruptFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.queueCorrupt(minId, payload);
    wake();
}

void AdapterSimulator::sendFrameCutByStart(uint8_t minId, const std::vector<uint8_t>& cut,
                                           const std::vector<uint8_t>& whole) {
    std::lock_guard<std::mutex> lock(mutex);
    peer.queueCutByStart(minId, cut, whole);
    wake();
}

void AdapterSimulator::sendUnsequenced(uint8_t minId, const std::vector<uint8_t>& payload) {
    // The mask keeps the low six bits, so 0xC5 goes out as 0x05, without the top bit that marks a
    // transport frame in MIN.
    sendRaw(simmin::encode({static_cast<uint8_t>(minId & 0x3F), false, 0, payload}));
}

void AdapterSimulator::sendAck(uint8_t seq, uint8_t payloadByte) {
    sendRaw(simmin::encode({0xFF, true, seq, {payloadByte}}));
}

void AdapterSimulator::sendReset() {
    std::lock_guard<std::mutex> lock(mutex);
    peer.queueReset();
    wake();
}

void AdapterSimulator::hangUp() {
    std::lock_guard<std::mutex> lock(mutex);
    // The path goes first, so a client that notices the hang-up cannot open it again.
    if (!linkPath.empty()) ::unlink(linkPath.c_str());
    if (master >= 0) ::close(master);
    // Tells the thread, which compares this with the number it polled, not to read or write the
    // closed master.
    master = -1;
    wake();
}

// --- Observations ----------------------------------------------------------------

std::vector<AdapterSimulator::Received> AdapterSimulator::received() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.log;
}

std::size_t AdapterSimulator::count(uint8_t minId) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = peer.counts.find(minId);
    return it == peer.counts.end() ? 0 : it->second;
}

unsigned AdapterSimulator::opens() const {
    std::lock_guard<std::mutex> lock(mutex);
    return openCount;
}

unsigned AdapterSimulator::closes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closeCount;
}

unsigned AdapterSimulator::badFrames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.badFrames();
}

bool AdapterSimulator::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // pred() reads the simulator through its own locked readers, so it runs
    // without this lock; the condition only paces the checks.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // A last check, so that a condition met during the final wait still counts.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::unique_lock<std::mutex> lock(mutex);
        // A notification may fall between pred() and this wait; the 5 ms limit bounds the delay.
        changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

unsigned AdapterSimulator::lineSpeed() const {
    std::lock_guard<std::mutex> lock(mutex);
    struct termios t {};
    if (master < 0 || ::tcgetattr(master, &t) != 0) return 0;
    return speedOf(::cfgetospeed(&t));
}

// --- The simulator's thread ------------------------------------------------------

void AdapterSimulator::run() {
    for (;;) {
        bool busy;
        int watched;  // the master's number, read under the lock: hangUp closes it
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return;
            busy = peer.busy(std::chrono::steady_clock::now());
            // poll skips a negative descriptor. With the slave closed the master would report a
            // hang-up without pause, and poll would never sleep.
            watched = master >= 0 && openCount > closeCount ? master : -1;
        }
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {notify, POLLIN, 0}, {watched, POLLIN, 0}};
        ::poll(fds, 3, busy ? 1 : 20);

        // POLLIN together with POLLHUP means bytes are still to be read, so only POLLHUP alone
        // counts.
        const bool hungUp = (fds[2].revents & (POLLIN | POLLHUP)) == POLLHUP;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return;
            uint64_t drained;
            while (::read(wakeFd, &drained, sizeof drained) > 0) {
            }
            // Opens come before bytes: the peer must start afresh before it gets the new session's
            // first frames, or the reset would follow them.
            readNotifications();
            // A master hung up meanwhile is not read (its number may be another file's now).
            if ((fds[2].revents & POLLIN) && master == watched) readMaster();
            peer.service(std::chrono::steady_clock::now());
            // Each chunk is popped even if writeBytes() dropped it, so nothing piles up while the
            // port is closed.
            while (!peer.output.empty()) {
                writeBytes(peer.output.front());
                peer.output.pop_front();
            }
        }
        changed.notify_all();
        // The client closed the port and inotify has not told yet: do not spin.
        if (hungUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Called with the mutex held. One read can return several events, and the loop goes on until the
// non-blocking descriptor has no more.
void AdapterSimulator::readNotifications() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++openCount;
                // A real adapter starts afresh when its port is opened.
                peer.opened();
            }
            // A close raises one of the two events, depending on how the file was opened, so both
            // must count for the port to be seen as closed.
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closeCount;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Reads until the master is empty or fails. Chunks may end inside a frame, as the peer's decoder
// keeps its state between calls.
void AdapterSimulator::readMaster() {
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) return;
        peer.receive(buffer, static_cast<std::size_t>(got));
    }
}

void AdapterSimulator::writeBytes(const std::vector<uint8_t>& bytes) {
    // Only while the client has the port open: bytes written to a closed
    // slave would greet the next open as stale input. A full line loses them,
    // as a wire would.
    if (master < 0 || openCount <= closeCount || peer.silent) return;
    // A write may take only part: if 6 of 10 bytes go out, the next one offers the remaining 4.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}
