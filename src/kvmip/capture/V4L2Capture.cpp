/*
 * Lists the video capture nodes once and streams MJPEG from one of them. The context's constructor
 * probes the /dev/videoN nodes in number order and keeps their formats; device and format numbers
 * are indexes into that snapshot. openFormat opens the node again, builds a Stream and starts a
 * V4L2Source that writes into the stream's slot. From then on the source's own thread dequeues
 * filled buffers, publishes copies and queues the buffers again, until the source is destroyed or
 * the device fails, which ends the slot with a reason.
 */
#include "V4L2Capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "Ioctl.h"
#include "OwnedFd.h"

namespace capture {

namespace {

std::string errnoText(int error) { return std::to_string(error) + " (" + std::strerror(error) + ")"; }

// A fixed-size kernel text field, possibly without a terminator.
std::string field(const __u8* text, std::size_t size) {
    const char* chars = reinterpret_cast<const char*>(text);
    return std::string(chars, ::strnlen(chars, size));
}

OwnedFd openNode(const std::string& path) {
    // Non-blocking: a driver that waits in open or in a dequeue must not hang us.
    return OwnedFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// One entry of the flattened format list, with what the driver needs to set it.
struct NodeFormat {
    FormatInfo info;
    uint32_t pixelFormat = 0;
    v4l2_fract interval{0, 0};  // seconds per frame; 0/0 when the driver lists none
};

// What probing learned about a node. No descriptor is kept, so listing devices does not hold them
// open; streaming opens the path afresh.
struct Node {
    std::string path;
    std::string uniqueId;
    std::vector<NodeFormat> formats;
};

// Adding half the numerator rounds to nearest: 1001/30000 s gives (30000 + 500) / 1001 = 30. An
// interval of 10/1 s gives (1 + 5) / 10 = 0, which the clamp lifts to 1, and an unlisted 0/0
// returns 1 before the division.
uint32_t wholeFps(const v4l2_fract& interval) {
    if (interval.numerator == 0 || interval.denominator == 0) return 1;
    // Rounded, so 1/29.97 s counts as 30; a rate below one frame a second as 1.
    const uint64_t fps = (uint64_t(interval.denominator) + interval.numerator / 2) / interval.numerator;
    return uint32_t(std::clamp<uint64_t>(fps, 1, 1000));
}

// Asks for index 0, 1, 2 and so on until the driver refuses one, which is how V4L2 marks the end
// of a list. The result is empty when the driver lists no intervals for this size; probeNode then
// fills in a 0/0 entry.
std::vector<v4l2_fract> intervalsOf(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height) {
    std::vector<v4l2_fract> intervals;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum e{};
        e.index = i;
        e.pixel_format = pixelFormat;
        e.width = width;
        e.height = height;
        if (ioctlRetrying(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            intervals.push_back(e.discrete);
        } else {
            // A range: its shortest interval, the fastest rate.
            intervals.push_back(e.stepwise.min);
            break;
        }
    }
    return intervals;
}

std::vector<std::pair<uint32_t, uint32_t>> sizesOf(int fd, uint32_t pixelFormat) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = pixelFormat;
        if (ioctlRetrying(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(e.discrete.width, e.discrete.height);
        } else {
            // A range: its largest size.
            sizes.emplace_back(e.stepwise.max_width, e.stepwise.max_height);
            break;
        }
    }
    return sizes;
}

// Opens the node only for the time of the queries; the descriptor closes on every return. Nothing
// is returned for a node that cannot be opened or queried, that lacks video capture or streaming,
// or that lists no format with a size.
std::optional<Node> probeNode(const std::string& path) {
    const OwnedFd fd = openNode(path);
    if (!fd) return std::nullopt;
    v4l2_capability cap{};
    if (ioctlRetrying(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) return std::nullopt;
    // capabilities covers the whole physical device, device_caps just this node. Testing the
    // former where the latter exists would let a camera's metadata node pass as a capture node.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // A camera's metadata node answers too, but captures no video.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::nullopt;

    Node node;
    node.path = path;
    node.uniqueId = path + " " + field(cap.card, sizeof cap.card) + " " + field(cap.bus_info, sizeof cap.bus_info);
    for (uint32_t f = 0;; ++f) {
        v4l2_fmtdesc desc{};
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlRetrying(fd.get(), VIDIOC_ENUM_FMT, &desc) != 0) break;
        // Formats other than MJPEG stay in the list, so the indexes follow the driver's order, but
        // they carry 0 instead of 24 and openFormat refuses them.
        const bool streams = desc.pixelformat == kMJPG;
        for (const auto& [width, height] : sizesOf(fd.get(), desc.pixelformat)) {
            std::vector<v4l2_fract> intervals = intervalsOf(fd.get(), desc.pixelformat, width, height);
            // One placeholder keeps a size without listed intervals selectable; wholeFps counts it
            // as 1, and start leaves the driver's rate alone for it.
            if (intervals.empty()) intervals.push_back(v4l2_fract{0, 0});
            for (const v4l2_fract& interval : intervals)
                node.formats.push_back(NodeFormat{
                    FormatInfo{width, height, desc.pixelformat, wholeFps(interval), streams ? 24u : 0u},
                    desc.pixelformat, interval});
        }
    }
    // Like the hot-plug monitor: a node that lists no capture format is not a camera.
    if (node.formats.empty()) return std::nullopt;
    return node;
}

// Memory-mapped capture of one node; the thread hands every complete frame to the slot.
class V4L2Source : public FrameSource {
public:
    V4L2Source(OwnedFd device, FrameSlot& slot, std::string path) : fd(std::move(device)), slot(slot), path(std::move(path)) {}

    // Undoes whatever start achieved, also when it failed half way: each step checks its own
    // state. The order matters. The thread reads the mapped buffers, so it is joined before they
    // are unmapped, and the mappings go before REQBUFS with a count of 0 frees the buffers, as a
    // driver may refuse that while they are still mapped.
    ~V4L2Source() override {
        if (thread.joinable()) {
            // Set before the wake-up is written, so the thread finds it true when poll returns.
            // Without the write, join could wait out the rest of a one-second poll.
            stop = true;
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t woken = ::write(wake.get(), &one, sizeof one);
            thread.join();
        }
        if (streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ioctlRetrying(fd.get(), VIDIOC_STREAMOFF, &type);
        }
        for (const Buffer& b : buffers) ::munmap(b.start, b.length);
        if (!buffers.empty()) {
            v4l2_requestbuffers none{};
            none.count = 0;
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            ioctlRetrying(fd.get(), VIDIOC_REQBUFS, &none);
        }
        // fd closes last, releasing the device for the next stream.
    }

    // Sets the format and starts streaming; a failure says why.
    Result<void, std::string> start(const NodeFormat& format) {
        // Reads errno when called, so it must directly follow the call that failed.
        auto fail = [&](const char* what) {
            return Failure(std::string(what) + " failed on " + path + ": " + errnoText(errno));
        };
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = format.info.width;
        f.fmt.pix.height = format.info.height;
        f.fmt.pix.pixelformat = format.pixelFormat;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (ioctlRetrying(fd.get(), VIDIOC_S_FMT, &f) != 0) return fail("setting the format");
        // VIDIOC_S_FMT may succeed with a size or pixel format the driver chose instead. The
        // decoder insists on the listed size, so a substitute is refused here rather than dropping
        // every frame later.
        if (f.fmt.pix.width != format.info.width || f.fmt.pix.height != format.info.height ||
            f.fmt.pix.pixelformat != format.pixelFormat)
            return Failure(path + " does not take " + fourccText(format.pixelFormat) + " " +
                           std::to_string(format.info.width) + "x" + std::to_string(format.info.height));
        if (format.interval.numerator && format.interval.denominator) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = format.interval;
            // A driver with a fixed rate refuses; its own rate is what we get then.
            ioctlRetrying(fd.get(), VIDIOC_S_PARM, &parm);
        }
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (ioctlRetrying(fd.get(), VIDIOC_REQBUFS, &req) != 0) return fail("requesting buffers");
        // The driver may grant a different count than the 4 asked for, and writes it back into
        // req. With a single buffer it would have nothing to fill while a frame is being copied
        // out.
        if (req.count < 2) return Failure(path + " gave " + std::to_string(req.count) + " buffer(s)");
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (ioctlRetrying(fd.get(), VIDIOC_QUERYBUF, &b) != 0) return fail("querying a buffer");
            // The offset is a token from VIDIOC_QUERYBUF that tells the driver which buffer to
            // map.
            void* start = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), b.m.offset);
            if (start == MAP_FAILED) return fail("mapping a buffer");
            // Recorded before queueing, so the destructor unmaps it even if VIDIOC_QBUF fails. Its
            // position equals the driver's buffer index, which the capture thread relies on.
            buffers.push_back(Buffer{start, b.length});
            if (ioctlRetrying(fd.get(), VIDIOC_QBUF, &b) != 0) return fail("queueing a buffer");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlRetrying(fd.get(), VIDIOC_STREAMON, &type) != 0) return fail("starting the stream");
        // Set at once, so a failure to create the stop signal below still leads to
        // VIDIOC_STREAMOFF in the destructor.
        streaming = true;
        wake = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake) return fail("creating the stop signal");
        // Started last: the thread uses the buffers, the stop signal and the descriptor without a
        // lock, and start changes none of them after this.
        thread = std::thread(&V4L2Source::captureThreadRoutine, this);
        return {};
    }

private:
    struct Buffer {
        void* start;
        std::size_t length;
    };

    // Runs until told to stop or until the device fails. A device failure ends the slot so that
    // waiting consumers wake with a reason; a requested stop returns without ending it, since the
    // source is being destroyed.
    void captureThreadRoutine() {
        while (!stop) {
            pollfd p[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            const int n = ::poll(p, 2, 1000);
            if (n < 0) {
                if (errno == EINTR) continue;
                slot.end("waiting for a frame failed: " + errnoText(errno));
                return;
            }
            // The stop signal is tested before the device, so a frame that arrives together with
            // it is left unread.
            if (stop || p[1].revents) return;
            if (n == 0) continue;  // a device may pause; nothing is wrong yet
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                slot.end(path + " went away");
                return;
            }
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (ioctlRetrying(fd.get(), VIDIOC_DQBUF, &b) != 0) {
                // The descriptor is non-blocking, so no filled buffer being ready is an ordinary
                // result and leads back to poll.
                if (errno == EAGAIN) continue;
                slot.end(errno == ENODEV ? path + " went away" : "taking a frame from " + path + " failed: " + errnoText(errno));
                return;
            }
            // The driver marks frames it knows are damaged; they are not offered.
            if (b.index < buffers.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused > 0)
                slot.publish(static_cast<const uint8_t*>(buffers[b.index].start),
                             std::min<std::size_t>(b.bytesused, buffers[b.index].length));
            // The buffer can go back at once because publish made its own copy. Skipped frames are
            // requeued too; otherwise each damaged one would take a buffer out of use until the
            // driver had none left to fill.
            if (ioctlRetrying(fd.get(), VIDIOC_QBUF, &b) != 0) {
                slot.end(errno == ENODEV ? path + " went away" : "requeueing a buffer of " + path + " failed: " + errnoText(errno));
                return;
            }
        }
    }

    OwnedFd fd;
    // Belongs to the Stream, which must outlive this source; Stream's destructor resets the source
    // first.
    FrameSlot& slot;
    const std::string path;
    std::vector<Buffer> buffers;
    bool streaming = false;
    OwnedFd wake;
    // Atomic because the destroying thread sets it while the capture thread reads it.
    std::atomic<bool> stop{false};
    std::thread thread;
};

class V4L2Context : public Context {
public:
    V4L2Context() {
        // Sorted by the number first, so video2 comes before video10, which sorting by name would
        // reverse.
        std::vector<std::pair<long, std::string>> candidates;
        if (const OwnedDir dir{::opendir("/dev")}) {
            while (dirent* e = ::readdir(dir.get())) {
                const std::string name = e->d_name;
                if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
                char* end = nullptr;
                const long number = std::strtol(name.c_str() + 5, &end, 10);
                // The whole rest of the name must be a number: "video10" gives 10, while "video1a"
                // stops at the "a" and is left out.
                if (*end == '\0' && number >= 0) candidates.emplace_back(number, "/dev/" + name);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [number, path] : candidates)
            if (std::optional<Node> node = probeNode(path)) nodes.push_back(std::move(*node));
    }

    int deviceCount() const override { return int(nodes.size()); }

    std::string uniqueId(int device) const override { return valid(device) ? nodes[size_t(device)].uniqueId : std::string(); }

    int formatCount(int device) const override { return valid(device) ? int(nodes[size_t(device)].formats.size()) : 0; }

    std::optional<FormatInfo> formatInfo(int device, int format) const override {
        if (!valid(device) || format < 0 || size_t(format) >= nodes[size_t(device)].formats.size()) return std::nullopt;
        return nodes[size_t(device)].formats[size_t(format)].info;
    }

protected:
    // Each failure returns before the stream is handed out, and the locals clean up in reverse
    // order: the source goes first, then the stream whose slot it refers to.
    OpenedStream openFormat(int device, int format) override {
        const std::optional<FormatInfo> info = formatInfo(device, format);
        if (!info) return Failure("no format " + std::to_string(format) + " on device " + std::to_string(device));
        // Both indexes are known to be in range, as formatInfo returned a value for them.
        const Node& node = nodes[size_t(device)];
        const NodeFormat& chosen = node.formats[size_t(format)];
        if (chosen.pixelFormat != kMJPG)
            return Failure("only MJPEG streams are supported, not " + fourccText(chosen.pixelFormat));
        OwnedFd fd = openNode(node.path);
        if (!fd) return Failure("opening " + node.path + " failed: " + errnoText(errno));
        auto stream = std::make_unique<Stream>(*info);
        auto source = std::make_unique<V4L2Source>(std::move(fd), stream->frameSlot(), node.path);
        // The thread may publish as soon as this returns, before the source is attached. That
        // works because the slot lives in the heap-allocated Stream, whose address stays the same
        // when the pointer is returned.
        if (Result<void, std::string> started = source->start(chosen); !started) return Failure(started.error());
        stream->attachSource(std::move(source));
        return stream;
    }

private:
    bool valid(int device) const { return device >= 0 && size_t(device) < nodes.size(); }

    // Filled by the constructor and unchanged after it, so an index keeps its meaning for the
    // context's lifetime.
    std::vector<Node> nodes;
};

}  // namespace

std::unique_ptr<Context> createV4L2Context() { return std::make_unique<V4L2Context>(); }

}  // namespace capture
