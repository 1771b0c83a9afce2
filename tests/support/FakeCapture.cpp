/*
 * Plays capture devices that stream generated JPEG pictures. A context lists the devices still
 * present; opening a format claims the device under the owner's mutex and attaches a source whose
 * thread publishes frames into the stream's slot. Destroying the source stops that thread and
 * frees the device. The busy and gone flags and the counters are shared under the owner's mutex,
 * while its settings are read without it, so they have to be in place before a stream opens.
 */
#include "FakeCapture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "TestFrames.h"

namespace fakecapture {

namespace {

std::vector<uint8_t> frameOfKind(FrameKind kind, const std::vector<uint8_t>& normal) {
    switch (kind) {
        case FrameKind::Normal: return normal;
        case FrameKind::NoHuffmanTables: return testframes::withoutHuffmanTables(normal);
        case FrameKind::Truncated: return testframes::truncated(normal);
        case FrameKind::Garbled: return testframes::garbled(normal);
    }
    return normal;
}

}  // namespace

// Serves the frames of one stream from a thread of its own, on a steady schedule.
class FakeSource : public capture::FrameSource {
public:
    // Encodes all the frames before the thread starts, so serving never waits for the encoder.
    // They lie picture by picture: with two pictures and three kinds, index 4 is the second
    // picture in its second kind.
    FakeSource(FakeCapture& owner, int device, const capture::FormatInfo& format, capture::FrameSlot& slot)
        : owner(owner), device(device), slot(slot) {
        const int distinct = std::max(owner.distinctPictures, 1);
        for (int p = 0; p < distinct; ++p) {
            const std::vector<uint8_t> normal = owner.normalFrame(int(format.width), int(format.height), uint64_t(p) + 1);
            for (FrameKind kind : owner.frameKinds) frames.push_back(frameOfKind(kind, normal));
        }
        kinds = std::max<size_t>(owner.frameKinds.size(), 1);
        const int fps = owner.servedFps > 0 ? owner.servedFps : int(std::max(format.fps, 1u));
        period = std::chrono::nanoseconds(1'000'000'000LL / fps);
        vanishAfter = owner.vanishAfterFrames;
        thread = std::thread(&FakeSource::serve, this);
    }

    // The thread is joined before the device is marked free, so a new stream cannot overlap with
    // the last frames of this one. The inner block lets go of the mutex first, because serve()
    // must take it again to leave its wait.
    ~FakeSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.busy[size_t(device)] = false;
        --owner.openNow;
    }

private:
    void serve() {
        auto next = std::chrono::steady_clock::now();
        for (uint64_t sequence = 1;; ++sequence) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // True only when stop is set; a time-out returns false and the frame goes out. The
                // first deadline is already reached, so a stream's first frame is not held back by
                // a period.
                if (wake.wait_until(lock, next, [this] { return stop; })) return;
            }
            // Frame n: kind (n - 1) mod kinds, picture (n - 1) mod pictures.
            const size_t frame = size_t(sequence - 1);
            // Picture and kind advance together: with two pictures and three kinds, frame 5
            // counted from 0 takes picture 1 and kind 2, index 5.
            const size_t picture = frame % (frames.size() / kinds);
            const std::vector<uint8_t>& bytes = frames[picture * kinds + frame % kinds];
            slot.publish(bytes.data(), bytes.size());
            {
                std::lock_guard<std::mutex> lock(owner.mutex);
                owner.served = sequence;
            }
            owner.servedChanged.notify_all();
            if (vanishAfter && sequence >= vanishAfter) {
                {
                    std::lock_guard<std::mutex> lock(owner.mutex);
                    // Set before the slot ends, so that whoever reacts to the end by opening again
                    // already finds the device gone.
                    owner.gone[size_t(device)] = true;
                }
                slot.end("the device went away");
                return;
            }
            // Counted from the planned time, not the actual one, so a late frame does not shift
            // those after it; missed ones follow back to back.
            next += period;
        }
    }

    FakeCapture& owner;
    const int device;
    capture::FrameSlot& slot;
    std::vector<std::vector<uint8_t>> frames;
    size_t kinds = 1;
    std::chrono::nanoseconds period{};
    uint64_t vanishAfter = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// The devices present (not gone) when it was made.
class FakeContext : public capture::Context {
public:
    explicit FakeContext(FakeCapture& owner) : owner(owner) {
        std::lock_guard<std::mutex> lock(owner.mutex);
        ++owner.contexts;
        for (size_t i = 0; i < owner.devices.size(); ++i)
            if (!owner.gone[i]) present.push_back(int(i));
    }

    int deviceCount() const override { return int(present.size()); }

    std::string uniqueId(int device) const override { return valid(device) ? at(device).uniqueId : std::string(); }

    int formatCount(int device) const override { return valid(device) ? int(at(device).formats.size()) : 0; }

    std::optional<capture::FormatInfo> formatInfo(int device, int format) const override {
        if (!valid(device) || format < 0 || size_t(format) >= at(device).formats.size()) return std::nullopt;
        return at(device).formats[size_t(format)];
    }

protected:
    capture::OpenedStream openFormat(int device, int format) override {
        const std::optional<capture::FormatInfo> info = formatInfo(device, format);
        if (!info) return Failure("no format " + std::to_string(format));
        if (info->fourcc != capture::kMJPG) return Failure(std::string("only MJPEG streams"));
        const int index = present[size_t(device)];
        {
            // The device may have vanished since this context listed it. Testing and setting busy
            // under one lock lets just one of two simultaneous opens succeed.
            std::lock_guard<std::mutex> lock(owner.mutex);
            if (owner.gone[size_t(index)]) return Failure(std::string("the device went away"));
            if (owner.busy[size_t(index)]) {
                ++owner.refused;
                return Failure(std::string("device busy (16)"));
            }
            owner.busy[size_t(index)] = true;
            ++owner.opened;
            owner.mostOpen = std::max(owner.mostOpen, ++owner.openNow);
            // The device number here is the context's own, which differs from the owner's index
            // once an earlier device is gone.
            owner.formatsOpened.emplace_back(device, format);
        }
        auto stream = std::make_unique<capture::Stream>(*info);
        stream->attachSource(std::make_unique<FakeSource>(owner, index, *info, stream->frameSlot()));
        return stream;
    }

private:
    bool valid(int device) const { return device >= 0 && size_t(device) < present.size(); }
    const Device& at(int device) const { return owner.devices[size_t(present[size_t(device)])]; }

    FakeCapture& owner;
    // Maps a context's device number to the owner's index: with device 0 of two gone it holds {1},
    // so number 0 means the owner's device 1. It stays as it was when the context was made.
    std::vector<int> present;
};

FakeCapture::FakeCapture() : picture(testframes::pattern) {}

std::unique_ptr<capture::Context> FakeCapture::makeContext() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Resizing keeps the flags already set, so a vanished device stays gone for later
        // contexts. The block releases the mutex before the FakeContext constructor locks it
        // again.
        busy.resize(devices.size(), false);
        gone.resize(devices.size(), false);
    }
    return std::make_unique<FakeContext>(*this);
}

std::function<std::unique_ptr<capture::Context>()> FakeCapture::factory() {
    return [this] { return makeContext(); };
}

std::vector<uint8_t> FakeCapture::normalFrame(int width, int height, uint64_t sequence) const {
    const int distinct = std::max(distinctPictures, 1);
    return testframes::encodeJpeg(picture(width, height, (sequence - 1) % uint64_t(distinct) + 1), width, height);
}

int FakeCapture::contextsMade() const {
    std::lock_guard<std::mutex> lock(mutex);
    return contexts;
}

int FakeCapture::streamsOpened() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

int FakeCapture::streamsOpenNow() const {
    std::lock_guard<std::mutex> lock(mutex);
    return openNow;
}

uint64_t FakeCapture::framesServed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return served;
}

// The count must come from the stream now open, since the number served starts again at 1 with
// each one.
bool FakeCapture::waitForFramesServedBeyond(uint64_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex);
    return servedChanged.wait_for(lock, limit, [&] { return served > count; });
}

int FakeCapture::mostStreamsOpenAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mostOpen;
}

int FakeCapture::opensRefusedAsBusy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

std::vector<std::pair<int, int>> FakeCapture::openedFormats() const {
    std::lock_guard<std::mutex> lock(mutex);
    return formatsOpened;
}

}  // namespace fakecapture
