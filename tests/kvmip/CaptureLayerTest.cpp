// The capture layer with the fake back end: frames decode to the pixels that
// were sent, damaged ones are dropped and counted without harm, a slow
// consumer gets the newest frame, a vanished device ends the stream, and a
// device takes one stream at a time.

#include <gtest/gtest.h>

#include <chrono>

#include "Capture.h"
#include "FakeCapture.h"
#include "JpegDecoder.h"
#include "TestFrames.h"

namespace {

using namespace std::chrono_literals;
using capture::FrameStatus;
using fakecapture::FrameKind;

constexpr int kWidth = 320, kHeight = 240;

TEST(JpegDecoder, WholeFramesDecodeDamagedOnesAreRefused) {
    const std::vector<uint8_t> picture = testframes::pattern(kWidth, kHeight, 3);
    const std::vector<uint8_t> jpeg = testframes::encodeJpeg(picture, kWidth, kHeight);
    const std::vector<uint8_t> expected = testframes::decode(jpeg, kWidth, kHeight);
    ASSERT_FALSE(expected.empty());
    // The encoder's losses stay small away from colour edges.
    EXPECT_LE(testframes::largestDifferenceAwayFromEdges(expected, picture, kWidth, kHeight, 4), 6);

    std::vector<uint8_t> padded = jpeg;
    padded.insert(padded.end(), 100, 0);  // devices pad frames after the image
    const std::vector<uint8_t> noTables = testframes::withoutHuffmanTables(jpeg);
    ASSERT_LT(noTables.size(), jpeg.size());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int width, height;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"normal", jpeg, kWidth, kHeight, true},
        {"padded after the image", padded, kWidth, kHeight, true},
        {"without Huffman tables", noTables, kWidth, kHeight, true},
        {"cut short", testframes::truncated(jpeg), kWidth, kHeight, false},
        {"garbled image data", testframes::garbled(jpeg), kWidth, kHeight, false},
        {"not the expected size", jpeg, 640, 480, false},
        {"empty", {}, kWidth, kHeight, false},
        {"start marker only", {0xFF, 0xD8, 0xFF, 0xD9}, kWidth, kHeight, false},
        {"not a JPEG", std::vector<uint8_t>(5000, 0x42), kWidth, kHeight, false},
    };
    capture::JpegDecoder decoder;
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3, 7);
        EXPECT_EQ(decoder.decode(c.bytes.data(), c.bytes.size(), uint32_t(c.width), uint32_t(c.height), rgb.data()),
                  c.decodes)
            << c.what << ": " << decoder.error();
        if (c.decodes) {
            EXPECT_EQ(rgb, expected) << c.what;
        } else {
            EXPECT_FALSE(decoder.error().empty()) << c.what;
        }
    }
}

// A legal progressive script may cut an image into 2,112 scans, each a pass
// over the whole image: seconds per frame at 1920x1080. The decoder takes the
// usual progressions and refuses a frame of more than 64 scans, counted from
// its markers before any decoding.
TEST(JpegDecoder, ProgressiveFramesOfManyScansAreRefused) {
    const std::vector<uint8_t> picture = testframes::pattern(kWidth, kHeight, 5);
    struct Case {
        const char* what;
        int bits;  // testframes::encodeProgressiveJpeg
        std::size_t scans;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"the usual progression", -1, 10, true},
        {"every coefficient alone", 0, 192, false},
        {"every coefficient alone, bit by bit: the most a script has", 10, 2112, false},
    };
    capture::JpegDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> jpeg = testframes::encodeProgressiveJpeg(picture, kWidth, kHeight, c.bits);
        ASSERT_EQ(size_t(testframes::scanCount(jpeg)), c.scans);
        EXPECT_EQ(capture::scanCount(jpeg.data(), jpeg.size(), 10000), c.scans);
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3, 7);
        EXPECT_EQ(decoder.decode(jpeg.data(), jpeg.size(), kWidth, kHeight, rgb.data()), c.decodes) << decoder.error();
        if (c.decodes) {
            EXPECT_LE(testframes::largestDifferenceAwayFromEdges(rgb, picture, kWidth, kHeight, 4), 6);
        } else {
            EXPECT_EQ(decoder.error(), "a frame of more than 64 scans");
        }
    }

    // Bytes that look like scan markers inside a segment are not scans: a
    // comment holding a hundred of them goes in front of a baseline frame.
    const std::vector<uint8_t> baseline = testframes::encodeJpeg(picture, kWidth, kHeight);
    std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 202};
    for (int i = 0; i < 100; ++i) comment.insert(comment.end(), {0xFF, 0xDA});
    std::vector<uint8_t> commented;
    commented.reserve(baseline.size() + comment.size());
    commented.insert(commented.end(), baseline.begin(), baseline.begin() + 2);
    commented.insert(commented.end(), comment.begin(), comment.end());
    commented.insert(commented.end(), baseline.begin() + 2, baseline.end());
    EXPECT_EQ(capture::scanCount(commented.data(), commented.size(), 10000), 1u);
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    EXPECT_TRUE(decoder.decode(commented.data(), commented.size(), kWidth, kHeight, rgb.data())) << decoder.error();
}

// A frame header may claim up to 65500x65500 (the JPEG library's own limit),
// 12 GB as RGB: sizes
// beyond the bound are refused from the header, whatever size was expected,
// and the caller's buffer is not touched.
TEST(JpegDecoder, FramesClaimingAHugeSizeAreRefusedFromTheHeader) {
    std::vector<uint8_t> jpeg = testframes::encodeJpeg(testframes::pattern(kWidth, kHeight, 1), kWidth, kHeight);
    // The frame header (SOF0): length, precision, then height and width.
    auto claim = [&](uint16_t width, uint16_t height) {
        std::vector<uint8_t> out = jpeg;
        for (size_t i = 2; i + 9 < out.size(); ++i)
            if (out[i] == 0xFF && out[i + 1] == 0xC0) {
                out[i + 5] = uint8_t(height >> 8), out[i + 6] = uint8_t(height);
                out[i + 7] = uint8_t(width >> 8), out[i + 8] = uint8_t(width);
                break;
            }
        return out;
    };
    struct Case {
        const char* what;
        uint16_t claimedWidth, claimedHeight;
        uint32_t expectedWidth, expectedHeight;
    };
    const std::vector<Case> cases = {
        {"claims 65500x65500, as expected", 65500, 65500, 65500, 65500},
        {"claims 65500x65500 in a 320x240 stream", 65500, 65500, kWidth, kHeight},
        {"claims one side over the bound", 8193, 16, 8193, 16},
        {"claims more pixels than 8K", 8192, 8192, 8192, 8192},
    };
    capture::JpegDecoder decoder;
    std::vector<uint8_t> rgb(64, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = claim(c.claimedWidth, c.claimedHeight);
        EXPECT_FALSE(decoder.decode(bytes.data(), bytes.size(), c.expectedWidth, c.expectedHeight, rgb.data()));
        EXPECT_NE(decoder.error().find("at most 8192 pixels a side"), std::string::npos) << decoder.error();
        EXPECT_EQ(rgb, std::vector<uint8_t>(64, 7));
    }
    // The largest size taken: 8K.
    EXPECT_TRUE(capture::frameSizeAllowed(7680, 4320));
    EXPECT_TRUE(capture::frameSizeAllowed(8192, 4320));
    EXPECT_TRUE(capture::frameSizeAllowed(4320, 8192));
    EXPECT_FALSE(capture::frameSizeAllowed(0, 480));
}

class CaptureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.devices.push_back({"/dev/video3 Fake Capture usb-vhci_hcd.0-2", {{kWidth, kHeight, capture::kMJPG, 100, 24}}});
        fake.distinctPictures = 4;
    }

    std::unique_ptr<capture::Stream> open() {
        context = fake.makeContext();
        capture::OpenedStream stream = context->openStream(0, 0);
        EXPECT_TRUE(stream) << stream.error();
        return stream ? std::move(*stream) : nullptr;
    }

    // Captures until `frames` frames were captured or something else than
    // Captured/NoFrame/Dropped came back.
    FrameStatus captureSome(capture::Stream& stream, int frames, std::vector<uint64_t>* sequences = nullptr) {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        int captured = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (captured < frames && std::chrono::steady_clock::now() < deadline) {
            if (!stream.waitForFrame(100ms)) continue;
            const FrameStatus status = stream.captureRGB(rgb.data(), rgb.size());
            if (status == FrameStatus::Ended) return status;
            if (status != FrameStatus::Captured) continue;
            ++captured;
            const uint64_t sequence = stream.lastCaptured().sequence;
            if (sequences) sequences->push_back(sequence);
            EXPECT_EQ(rgb, testframes::decode(fake.normalFrame(kWidth, kHeight, sequence), kWidth, kHeight))
                << "frame " << sequence;
        }
        return captured == frames ? FrameStatus::Captured : FrameStatus::NoFrame;
    }

    fakecapture::FakeCapture fake;
    std::unique_ptr<capture::Context> context;
};

TEST_F(CaptureStreamTest, FramesArriveAndDecodeToWhatWasSent) {
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->format().width, uint32_t(kWidth));
    std::vector<uint64_t> sequences;
    EXPECT_EQ(captureSome(*stream, 8, &sequences), FrameStatus::Captured);
    for (size_t i = 1; i < sequences.size(); ++i) EXPECT_GT(sequences[i], sequences[i - 1]);
    EXPECT_EQ(stream->droppedFrames(), 0u);
    // Nothing new right after a capture; a buffer of the wrong size is refused.
    std::vector<uint8_t> small(10);
    ASSERT_TRUE(stream->waitForFrame(1s));
    EXPECT_EQ(stream->captureRGB(small.data(), small.size()), FrameStatus::Dropped);
    EXPECT_EQ(stream->droppedFrames(), 1u);
}

TEST_F(CaptureStreamTest, DamagedFramesAreDroppedAndCountedAndTheStreamGoesOn) {
    fake.frameKinds = {FrameKind::Normal, FrameKind::Truncated, FrameKind::NoHuffmanTables, FrameKind::Garbled};
    fake.distinctPictures = 1;
    auto stream = open();
    ASSERT_TRUE(stream);
    std::vector<uint64_t> sequences;
    EXPECT_EQ(captureSome(*stream, 10, &sequences), FrameStatus::Captured);
    // Frames are decoded when taken, and a busy machine may let several go
    // by between two looks: looking on until four damaged ones were met.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (stream->droppedFrames() < 4u && std::chrono::steady_clock::now() < deadline)
        captureSome(*stream, 1, &sequences);
    // Only normal frames and frames without tables came through: sequence 1 or 3 modulo 4.
    for (uint64_t s : sequences) EXPECT_TRUE(s % 4 == 1 || s % 4 == 3) << s;
    EXPECT_GE(stream->droppedFrames(), 4u);
    EXPECT_FALSE(stream->lastDropReason().empty());
}

TEST_F(CaptureStreamTest, ASlowConsumerGetsTheNewestFrame) {
    auto stream = open();
    ASSERT_TRUE(stream);
    ASSERT_EQ(captureSome(*stream, 1), FrameStatus::Captured);
    const uint64_t first = stream->lastCaptured().sequence;
    // Frames go by untaken: waited for as served, not as time, which a
    // loaded machine may give the serving thread none of.
    ASSERT_TRUE(fake.waitForFramesServedBeyond(first + 5));
    const uint64_t served = fake.framesServed();
    ASSERT_EQ(captureSome(*stream, 1), FrameStatus::Captured);
    EXPECT_GE(stream->lastCaptured().sequence, served) << "older frames were skipped, not queued";
}

TEST_F(CaptureStreamTest, AVanishedDeviceEndsTheStreamAndIsGoneFromNewContexts) {
    fake.vanishAfterFrames = 5;
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(captureSome(*stream, 100), FrameStatus::Ended);
    EXPECT_EQ(stream->endReason(), "the device went away");
    EXPECT_EQ(fake.makeContext()->deviceCount(), 0);
}

TEST_F(CaptureStreamTest, ADeviceTakesOneStreamAtATimeAndIsFreeOnceItCloses) {
    auto first = open();
    ASSERT_TRUE(first);
    EXPECT_EQ(context->openStream(0, 0).error(), "device busy (16)");
    first.reset();
    const capture::OpenedStream second = context->openStream(0, 0);
    EXPECT_TRUE(second) << second.error();
    EXPECT_EQ(fake.mostStreamsOpenAtOnce(), 1);
}

TEST_F(CaptureStreamTest, AFormatLargerThanTheClientShowsDoesNotOpen) {
    fake.devices[0].formats = {{65535, 65535, capture::kMJPG, 30, 24}, {8192, 4320, capture::kMJPG, 30, 24}};
    context = fake.makeContext();
    EXPECT_EQ(context->openStream(0, 0).error(),
              "format 0 of 65535x65535 is outside what the client shows (at most 8192 pixels a side and "
              "35389440 in all)");
    EXPECT_EQ(fake.streamsOpened(), 0) << "refused before the device was touched";
    const capture::OpenedStream allowed = context->openStream(0, 1);
    EXPECT_TRUE(allowed) << allowed.error();
}

TEST_F(CaptureStreamTest, DevicesAreFoundByTheirWholeUniqueId) {
    fake.devices.push_back({"/dev/video4 Fake Capture usb-vhci_hcd.0-3", {{kWidth, kHeight, capture::kYUYV, 30, 0}}});
    context = fake.makeContext();
    EXPECT_EQ(context->findDevice("/dev/video4 Fake Capture usb-vhci_hcd.0-3"), 1);
    EXPECT_EQ(context->findDevice("/dev/video4 Fake Capture usb-vhci_hcd.0-"), std::nullopt);
    EXPECT_EQ(context->findDevice("/dev/video4"), std::nullopt);
    EXPECT_EQ(context->openStream(1, 0).error(), "only MJPEG streams");
    EXPECT_EQ(context->openStream(0, 1).error(), "no format 1");
    EXPECT_FALSE(context->openStream(2, 0)) << "no such device";
    EXPECT_EQ(capture::fourccText(capture::kMJPG), "MJPG");
}

}  // namespace
