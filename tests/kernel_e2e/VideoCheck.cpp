/*
 * Checks a camera attached through the kernel from two sides. One function walks sysfs and passes
 * each video node through the hot-plug monitor's own uevent handling, giving the ids the client
 * would report. The other takes such an id, opens the device through the capture layer, compares
 * its format list with the simulated gadget's constants, then decodes live frames. Each frame
 * carries its sequence number as a grey band, so the expected picture can be rebuilt from the
 * frame itself and compared.
 */
#include "VideoCheck.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <set>

#include "Capture.h"
#include "HotplugMonitor.h"
#include "SimUvcGadget.h"
#include "TestFrames.h"
#include "V4L2Capture.h"

namespace videocheck {

std::vector<std::string> monitoredCaptureNodes() {
    std::vector<std::string> names;
    V4L2VideoProber prober;
    DIR* dir = ::opendir("/sys/class/video4linux");
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char real[PATH_MAX];
        // The class entries are symlinks; resolving them gives the real device path, which shows
        // the parent the node hangs from.
        if (!::realpath(("/sys/class/video4linux/" + std::string(e->d_name)).c_str(), real)) continue;
        // The header of the node's "add" uevent: its device path below /sys.
        const std::string path = real;
        if (path.rfind("/sys/", 0) != 0) continue;
        // Dropping four characters removes "/sys" but keeps the next slash: "/sys/devices/x"
        // becomes "add@/devices/x".
        const std::optional<HotplugNode> node = hotplug::handleUeventHeader("add@" + path.substr(4), "/", prober);
        if (node && node->id == EventId::OsVideoDeviceAdded && node->vhciPort != 0)
            names.emplace_back(node->devicePath.utf8_str().data());
    }
    ::closedir(dir);
    return names;
}

namespace {

// The sequence (modulo 8) whose grey band the frame shows, or -1.
int bandSequence(const std::vector<uint8_t>& rgb, int width, int height) {
    // Samples one pixel at mid-width, halfway between the band's top and the frame's bottom, away
    // from edges that compression blurs. One channel is enough because the band is grey.
    const int y = (testframes::bandTop(height) + height) / 2;
    const int level = rgb[(size_t(y) * width + width / 2) * 3];
    for (int s = 0; s < 8; ++s)
        if (std::abs(level - int(testframes::bandLevel(uint64_t(s)))) <= 6) return s;
    return -1;
}

}  // namespace

void expectStreams(const std::string& uniqueId) {
    using capture::FormatInfo;
    std::unique_ptr<capture::Context> context = capture::createV4L2Context();
    const std::optional<int> device = context->findDevice(uniqueId);
    ASSERT_TRUE(device) << "no capture device with the id the client reported, \"" << uniqueId << "\"";
    EXPECT_EQ(uniqueId.rfind("/dev/video", 0), 0u) << uniqueId;
    EXPECT_NE(uniqueId.find(" Sim Video "), std::string::npos) << "node, card and bus: " << uniqueId;

    // What the camera declares, in its order: MJPEG sizes with their rates, then YUYV.
    std::vector<FormatInfo> declared;
    for (const auto& size : sim::UvcGadget::kMjpegSizes)
        for (uint32_t interval : size.intervals)
            declared.push_back({size.width, size.height, capture::kMJPG, (10000000 + interval / 2) / interval, 24});
    declared.push_back({sim::UvcGadget::kYuyvSize.width, sim::UvcGadget::kYuyvSize.height, capture::kYUYV, 30, 0});
    std::vector<FormatInfo> listed;
    for (int f = 0; f < context->formatCount(*device); ++f) listed.push_back(*context->formatInfo(*device, f));
    EXPECT_EQ(listed, declared);

    // YUYV was pushed last, so its index is the declared size minus one; this relies on the device
    // listing formats in the same order.
    EXPECT_FALSE(context->openStream(*device, int(declared.size()) - 1)) << "YUYV does not stream";
    capture::OpenedStream opened = context->openStream(*device, 0);
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<capture::Stream> stream = std::move(*opened);
    const int width = int(declared[0].width), height = int(declared[0].height);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    std::set<int> sequences;
    bool sawWithTables = false, sawWithoutTables = false;  // odd and even sequences
    int captured = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until frames with and without Huffman tables (even and odd sequences) came.
    while ((captured < 6 || !sawWithTables || !sawWithoutTables) && std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop look at the deadline again even when no frame arrives.
        if (!stream->waitForFrame(std::chrono::milliseconds(500))) continue;
        const capture::FrameStatus status = stream->captureRGB(rgb.data(), rgb.size());
        ASSERT_NE(status, capture::FrameStatus::Ended) << stream->endReason();
        // Any other status is retried and not counted; only an ended stream aborts the test.
        if (status != capture::FrameStatus::Captured) continue;
        ++captured;
        const int sequence = bandSequence(rgb, width, height);
        ASSERT_GE(sequence, 0) << "frame " << captured << " shows no band the camera sends";
        sequences.insert(sequence);
        (sequence % 2 ? sawWithTables : sawWithoutTables) = true;
        // The sequence is known only modulo 8, so this comparison needs a pattern that repeats
        // every eight frames.
        const std::vector<uint8_t> sent = testframes::pattern(width, height, uint64_t(sequence));
        EXPECT_LE(testframes::largestDifferenceAwayFromEdges(rgb, sent, width, height, 4), 12) << "frame " << captured;
    }
    EXPECT_GE(captured, 6);
    EXPECT_GE(sequences.size(), 2u) << "frames advance";
    EXPECT_TRUE(sawWithTables && sawWithoutTables) << "frames with and without Huffman tables";
    EXPECT_EQ(stream->droppedFrames(), 0u) << stream->lastDropReason();
    std::printf("camera %s: %d frames decoded, %zu different\n", uniqueId.c_str(), captured, sequences.size());
}

}  // namespace videocheck
