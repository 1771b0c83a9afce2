#include "AdapterSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>

namespace simmin {

namespace {
constexpr uint8_t kStart = 0xAA;
constexpr uint8_t kStuff = 0x55;
constexpr uint8_t kEnd = 0x55;
}  // namespace

uint32_t crc(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::vector<uint8_t> encode(const Frame& frame, uint32_t crcFlip) {
    std::vector<uint8_t> body{frame.idControl};
    if (frame.hasSeq) body.push_back(frame.seq);
    body.push_back(static_cast<uint8_t>(frame.payload.size()));
    body.insert(body.end(), frame.payload.begin(), frame.payload.end());
    const uint32_t sum = crc(body) ^ crcFlip;
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(sum >> shift));

    std::vector<uint8_t> wire{kStart, kStart, kStart};
    int run = 0;
    for (uint8_t b : body) {
        wire.push_back(b);
        run = b == kStart ? run + 1 : 0;
        if (run == 2) {
            wire.push_back(kStuff);
            run = 0;
        }
    }
    wire.push_back(kEnd);
    return wire;
}

void Decoder::reset() {
    body.clear();
    headerRun = 0;
    inFrame = false;
    awaitingEnd = false;
}

std::vector<Frame> Decoder::feed(const uint8_t* bytes, std::size_t count) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (headerRun == 2) {
            headerRun = 0;
            if (b == kStart) {
                if (inFrame) ++badFrames;
                inFrame = true;
                awaitingEnd = false;
                body.clear();
            } else if (b != kStuff) {
                if (inFrame) ++badFrames;
                inFrame = false;
            }
            continue;
        }
        headerRun = b == kStart ? headerRun + 1 : 0;
        if (!inFrame) continue;

        if (awaitingEnd) {
            inFrame = false;
            awaitingEnd = false;
            const std::vector<uint8_t> covered(body.begin(), body.end() - 4);
            const std::size_t n = body.size();
            const uint32_t sent = uint32_t{body[n - 4]} << 24 | uint32_t{body[n - 3]} << 16 |
                                  uint32_t{body[n - 2]} << 8 | body[n - 1];
            if (b != kEnd || sent != crc(covered)) {
                ++badFrames;
                continue;
            }
            Frame f;
            f.idControl = body[0];
            f.hasSeq = (body[0] & 0x80) != 0;
            const std::size_t header = f.hasSeq ? 3 : 2;
            if (f.hasSeq) f.seq = body[1];
            f.payload.assign(body.begin() + static_cast<long>(header), body.end() - 4);
            frames.push_back(std::move(f));
            continue;
        }

        body.push_back(b);
        const std::size_t header = (body[0] & 0x80) ? 3 : 2;
        if (body.size() >= header && body.size() == header + body[header - 1] + 4u) awaitingEnd = true;
    }
    return frames;
}

}  // namespace simmin

namespace {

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

AdapterSimulator::AdapterSimulator(Kind kind) : kind(kind) {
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
    char folder[] = "/tmp/orv-adapter-XXXXXX";
    if (::mkdtemp(folder)) {
        linkFolder = folder;
        linkPath = linkFolder + "/tty";
        if (::symlink(name, linkPath.c_str()) != 0) linkPath.clear();
    }
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(notify, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread = std::thread(&AdapterSimulator::run, this);
}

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

void AdapterSimulator::wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
}

bool AdapterSimulator::dropNow() { return dropPercent > 0 && random() % 100 < dropPercent; }

// --- Settings and commands -------------------------------------------------------

void AdapterSimulator::setVersion(uint8_t major, uint8_t minor, uint8_t revision) {
    std::lock_guard<std::mutex> lock(mutex);
    version[0] = major;
    version[1] = minor;
    version[2] = revision;
}

void AdapterSimulator::setState(uint8_t s) {
    std::lock_guard<std::mutex> lock(mutex);
    state = s;
}

void AdapterSimulator::setDropPercent(unsigned percent, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex);
    dropPercent = percent;
    random.seed(seed);
}

void AdapterSimulator::setRetransmit(std::chrono::milliseconds after) {
    std::lock_guard<std::mutex> lock(mutex);
    retransmitAfter = after;
}

void AdapterSimulator::setSilent(bool on, bool untilReopen) {
    std::lock_guard<std::mutex> lock(mutex);
    silent = on;
    silentUntilReopen = on && untilReopen;
}

void AdapterSimulator::setGreeting(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    greeting = on;
}

void AdapterSimulator::setGpioLevel(uint8_t pin, bool level) {
    std::lock_guard<std::mutex> lock(mutex);
    gpioLevels[pin] = level;
}

std::map<uint8_t, std::vector<uint8_t>> AdapterSimulator::descriptorAnswers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return descriptors;
}

unsigned AdapterSimulator::enumerations() const {
    std::lock_guard<std::mutex> lock(mutex);
    return enumerationCount;
}

void AdapterSimulator::setResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mutex);
    responder = std::move(r);
}

void AdapterSimulator::sendFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queueLocked(minId, payload);
    }
    wake();
}

void AdapterSimulator::sendRaw(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        rawOut.push_back(bytes);
    }
    wake();
}

void AdapterSimulator::sendCorruptFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex);
    rawOut.push_back(simmin::encode({static_cast<uint8_t>(minId | 0x80), true, nextSeq, payload}, 0x00010000));
    wake();
}

void AdapterSimulator::sendFrameCutByStart(uint8_t minId, const std::vector<uint8_t>& cut,
                                           const std::vector<uint8_t>& whole) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> partial = simmin::encode({static_cast<uint8_t>(minId | 0x80), true, nextSeq, cut});
    partial.resize(partial.size() / 2);
    rawOut.push_back(partial);
    queueLocked(minId, whole);
    wake();
}

void AdapterSimulator::sendUnsequenced(uint8_t minId, const std::vector<uint8_t>& payload) {
    sendRaw(simmin::encode({static_cast<uint8_t>(minId & 0x3F), false, 0, payload}));
}

void AdapterSimulator::sendAck(uint8_t seq, uint8_t payloadByte) {
    sendRaw(simmin::encode({0xFF, true, seq, {payloadByte}}));
}

void AdapterSimulator::sendReset() {
    // Both ends start numbering afresh; frames still waiting are dropped.
    std::lock_guard<std::mutex> lock(mutex);
    resetTransport();
    rawOut.push_back(simmin::encode({0xFE, true, 0, {}}));
    wake();
}

void AdapterSimulator::hangUp() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!linkPath.empty()) ::unlink(linkPath.c_str());
    if (master >= 0) ::close(master);
    master = -1;
    wake();
}

void AdapterSimulator::queueLocked(uint8_t minId, std::vector<uint8_t> payload) {
    pending.emplace_back(minId, std::move(payload));
}

// --- Observations ----------------------------------------------------------------

std::vector<AdapterSimulator::Received> AdapterSimulator::received() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::size_t AdapterSimulator::count(uint8_t minId) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = counts.find(minId);
    return it == counts.end() ? 0 : it->second;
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
    return decoder.badFrames;
}

bool AdapterSimulator::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // pred() reads the simulator through its own locked readers, so it runs
    // without this lock; the condition only paces the checks.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::unique_lock<std::mutex> lock(mutex);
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
            busy = !window.empty() || !pending.empty() || !rawOut.empty() ||
                   std::chrono::steady_clock::now() - lastClientFrame < 10 * retransmitAfter;
            watched = master >= 0 && openCount > closeCount ? master : -1;
        }
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {notify, POLLIN, 0}, {watched, POLLIN, 0}};
        ::poll(fds, 3, busy ? 1 : 20);

        const bool hungUp = (fds[2].revents & (POLLIN | POLLHUP)) == POLLHUP;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return;
            uint64_t drained;
            while (::read(wakeFd, &drained, sizeof drained) > 0) {
            }
            readNotifications();
            // A master hung up meanwhile is not read (its number may be another file's now).
            if ((fds[2].revents & POLLIN) && master == watched) readMaster();
            serviceTransport();
            while (!rawOut.empty()) {
                writeBytes(rawOut.front());
                rawOut.pop_front();
            }
        }
        changed.notify_all();
        // The client closed the port and inotify has not told yet: do not spin.
        if (hungUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AdapterSimulator::readNotifications() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(notify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++openCount;
                // A real adapter starts afresh when its port is opened; the
                // client numbers its frames from 0 again after every open.
                resetTransport();
                if (silentUntilReopen) silent = silentUntilReopen = false;
                if (greeting) {
                    queueLocked(1, {version[0], version[1], version[2]});
                    queueLocked(3, {state});
                }
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closeCount;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void AdapterSimulator::resetTransport() {
    decoder.reset();
    pending.clear();
    window.clear();
    nextSeq = 0;
    expectedSeq = 0;
    nacked = false;
    lastClientFrame = {};
}

void AdapterSimulator::readMaster() {
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) return;
        for (const auto& frame : decoder.feed(buffer, static_cast<std::size_t>(got))) {
            if (silent || dropNow()) continue;
            onFrame(frame);
        }
    }
}

void AdapterSimulator::onFrame(const simmin::Frame& frame) {
    if (frame.idControl == 0xFF) {
        const uint8_t base = static_cast<uint8_t>(nextSeq - window.size());
        const uint8_t acked = static_cast<uint8_t>(frame.seq - base);
        if (acked <= window.size()) window.erase(window.begin(), window.begin() + acked);
        return;
    }
    if (frame.idControl == 0xFE) {
        resetTransport();
        return;
    }
    if (!frame.hasSeq) {
        onApplicationFrame(frame.idControl & 0x3F, frame.payload);
        return;
    }
    lastClientFrame = std::chrono::steady_clock::now();
    if (frame.seq == expectedSeq) {
        ++expectedSeq;
        nacked = false;
        sendAckLocked();
        onApplicationFrame(frame.idControl & 0x3F, frame.payload);
        return;
    }
    const uint8_t ahead = static_cast<uint8_t>(frame.seq - expectedSeq);
    if (ahead >= 128) {
        // Seen before: our ACK went missing. (While frames are missing the
        // periodic request answers; asking again for every duplicate would
        // make the client send the whole gap again each time.)
        if (!nacked) sendAckLocked();
    } else {
        // A gap: ask for everything from the missing frame up to the newest.
        const bool first = !nacked;
        if (first || static_cast<uint8_t>(frame.seq - aheadUpTo) < 128) aheadUpTo = frame.seq;
        nacked = true;
        if (first) sendAckLocked();
    }
}

void AdapterSimulator::sendAckLocked() {
    const uint8_t upTo = nacked ? static_cast<uint8_t>(aheadUpTo + 1) : expectedSeq;
    emit({0xFF, true, expectedSeq, {upTo}});
    lastAck = std::chrono::steady_clock::now();
}

void AdapterSimulator::onApplicationFrame(uint8_t minId, const std::vector<uint8_t>& payload) {
    log.push_back({minId, payload, std::chrono::steady_clock::now()});
    ++counts[minId];
    switch (minId) {
    case 0:  // INIT: the host has set the adapter up
        state = static_cast<uint8_t>(state | 0x03);
        queueLocked(9, {state});
        break;
    case 2:  // KEEPALIVE
        queueLocked(3, {state});
        break;
    case 4:   // ATTACH: the target enumerates the emulated device
    case 20:  // RE-ENUMERATE
        if (kind == Kind::Emulator) {
            descriptors.clear();
            askedDescriptor = 15;
            queueLocked(askedDescriptor, {});
        }
        break;
    case 16:  // a descriptor: ask for the next, or report the device in use
        if (kind == Kind::Emulator && askedDescriptor != 0) {
            descriptors[askedDescriptor] = payload;
            askedDescriptor = askedDescriptor == 15 ? 17 : askedDescriptor == 19 ? 0 : askedDescriptor + 1;
            if (askedDescriptor != 0) {
                queueLocked(askedDescriptor, {});
            } else {
                ++enumerationCount;
                state = static_cast<uint8_t>(state | 0x04);
                queueLocked(9, {state});
                state = static_cast<uint8_t>(state | 0x08);
                queueLocked(9, {state});
            }
        }
        break;
    case 29:  // GPIO command {u16 command, u32 pin, u32 value, u8 flag}
        if (kind == Kind::ATX && payload.size() >= 11 && payload[0] == 2) {
            const uint8_t pin = payload[2];
            queueLocked(30, {static_cast<uint8_t>((pin & 0x1F) | (gpioLevels[pin] ? 0x20 : 0))});
        }
        break;
    default:
        break;
    }
    if (responder)
        for (auto& [id, reply] : responder(minId, payload)) queueLocked(id, std::move(reply));
}

void AdapterSimulator::serviceTransport() {
    const auto now = std::chrono::steady_clock::now();
    while (window.size() < 16 && !pending.empty()) {
        Outgoing out{nextSeq++, pending.front().first, std::move(pending.front().second), now};
        pending.pop_front();
        emit({static_cast<uint8_t>(out.minId | 0x80), true, out.seq, out.payload});
        window.push_back(std::move(out));
    }
    // While the client sends, the ACK (or the request for missing frames) is
    // repeated at the simulator's pace, so a lost one costs milliseconds
    // rather than the client's own resend time.
    if (now - lastClientFrame < 10 * retransmitAfter && now - lastAck >= retransmitAfter) sendAckLocked();
    if (!window.empty() && now - window.front().lastSent >= retransmitAfter) {
        for (auto& out : window) {
            emit({static_cast<uint8_t>(out.minId | 0x80), true, out.seq, out.payload});
            out.lastSent = now;
        }
    }
}

void AdapterSimulator::emit(const simmin::Frame& frame) {
    if (silent || dropNow()) return;
    rawOut.push_back(simmin::encode(frame));
}

void AdapterSimulator::writeBytes(const std::vector<uint8_t>& bytes) {
    // Only while the client has the port open: bytes written to a closed
    // slave would greet the next open as stale input. A full line loses them,
    // as a wire would.
    if (master < 0 || openCount <= closeCount || silent) return;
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
