#pragma once
// A capture back end for tests and benchmarks: devices with chosen unique ids
// and formats whose streams serve generated JPEG frames at a chosen rate,
// normal ones or the damaged kinds capture devices send. Like a real device,
// a device takes one stream at a time (a second open while one is running is
// refused as busy), and it can vanish in the middle of a stream.
//
//   fakecapture::FakeCapture fake;
//   fake.devices.push_back({"/dev/video0 Capture usb-vhci_hcd.0-1", {{1920, 1080, capture::kMJPG, 60, 24}}});
//   captureContextFactory() = fake.factory();
//
// The FakeCapture must outlive every context and stream made from it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Capture.h"

namespace fakecapture {

enum class FrameKind { Normal, NoHuffmanTables, Truncated, Garbled };

struct Device {
    std::string uniqueId;
    std::vector<capture::FormatInfo> formats;
};

class FakeCapture {
public:
    // Set before contexts are made.
    std::vector<Device> devices;
    // The kinds of frame served, in turn, from the first frame of a stream on.
    std::vector<FrameKind> frameKinds{FrameKind::Normal};
    // Frames per second served; 0: the format's own rate.
    int servedFps = 0;
    // A device vanishes after serving this many frames of a stream; 0: never.
    uint64_t vanishAfterFrames = 0;
    // The picture of frame `sequence` (from 1) of a stream; the test pattern by default.
    std::function<std::vector<uint8_t>(int width, int height, uint64_t sequence)> picture;
    // How many different pictures a stream cycles through (encoded once, at open).
    int distinctPictures = 1;

    FakeCapture();

    std::unique_ptr<capture::Context> makeContext();
    std::function<std::unique_ptr<capture::Context>()> factory();

    // The bytes a stream sends for frame `sequence` when it is a normal frame.
    std::vector<uint8_t> normalFrame(int width, int height, uint64_t sequence) const;

    // What happened so far.
    int contextsMade() const;
    int streamsOpened() const;
    int streamsOpenNow() const;
    int mostStreamsOpenAtOnce() const;
    int opensRefusedAsBusy() const;
    // Frames the stream open last has served so far; each is in its slot,
    // or a newer one, once counted here.
    uint64_t framesServed() const;
    // Waits until that stream has served more than `count` frames; false
    // when `limit` passed first.
    bool waitForFramesServedBeyond(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // (device, format) of every stream opened, in order.
    std::vector<std::pair<int, int>> openedFormats() const;

private:
    friend class FakeContext;
    friend class FakeSource;

    mutable std::mutex mutex;
    mutable std::condition_variable servedChanged;
    std::vector<bool> busy, gone;  // per device of `devices`
    int contexts = 0, opened = 0, openNow = 0, mostOpen = 0, refused = 0;
    uint64_t served = 0;
    std::vector<std::pair<int, int>> formatsOpened;
};

}  // namespace fakecapture
