// The capture format rules: which formats a device offers and in what order,
// the default, the saved "rate,index" text and its key, labels and the
// viewer's first size.

#include <gtest/gtest.h>

#include "Capture.h"
#include "CaptureFormats.h"
#include "FakeCapture.h"

namespace {

using capture::FormatInfo;
using capture::kMJPG;
using capture::kYUYV;

std::string describe(const std::vector<CaptureFormat>& formats) {
    std::string text;
    for (const CaptureFormat& f : formats)
        text += std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.fps) + "#" +
                std::to_string(f.formatIndex) + " ";
    return text;
}

std::vector<CaptureFormat> offered(const std::vector<FormatInfo>& deviceFormats) {
    fakecapture::FakeCapture fake;
    fake.devices.push_back({"/dev/video0 Capture usb-vhci_hcd.0-1", deviceFormats});
    const auto context = fake.makeContext();
    return captureFormatsOf(*context, 0);
}

TEST(CaptureFormats, LowerRatesDerivedFromADeviceRate) {
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> cases = {
        {60, {30, 10, 5}}, {50, {25, 10, 5}}, {30, {15}},       {25, {10, 5}}, {15, {}},  {10, {5}},
        {31, {10, 5}},     {40, {20, 10, 5}}, {32, {16}},       {20, {10, 5}}, {29, {10, 5}},
        {120, {60, 10, 5}}, {5, {}},          {1, {}},
    };
    for (const auto& [fps, rates] : cases) EXPECT_EQ(derivedRates(fps), rates) << fps << " fps";
}

TEST(CaptureFormats, MJPEGOnlyWidestTallestFastestFirstWithTheDeviceIndexKept) {
    const std::vector<CaptureFormat> formats = offered({
        {1280, 720, kMJPG, 30, 24},   // 0
        {640, 480, kYUYV, 30, 0},     // 1: not MJPEG
        {1920, 1080, kMJPG, 60, 24},  // 2
        {1280, 1024, kMJPG, 15, 24},  // 3: as wide as 0, taller
        {1280, 720, kMJPG, 60, 24},   // 4: same size as 0, faster
    });
    EXPECT_EQ(describe(formats),
              "1920x1080@60#2 1920x1080@30#2 1920x1080@10#2 1920x1080@5#2 1280x1024@15#3 1280x720@60#4 "
              "1280x720@30#0 1280x720@30#4 1280x720@15#0 1280x720@10#4 1280x720@5#4 ");
    EXPECT_EQ(formats[0].fourcc, kMJPG);
    EXPECT_EQ(formats[0].bpp, 24u);
}

// A device offering 65535x65535 would be the widest format and so the
// default, at 12 GB per RGB buffer: sizes beyond what the client shows are
// left out, each named once for the record.
TEST(CaptureFormats, SizesBeyondWhatTheClientShowsAreLeftOut) {
    fakecapture::FakeCapture fake;
    fake.devices.push_back({"/dev/video0 Capture usb-vhci_hcd.0-1",
                            {
                                {65535, 65535, kMJPG, 60, 24},  // 0
                                {1920, 1080, kMJPG, 60, 24},    // 1
                                {8193, 4320, kMJPG, 30, 24},    // 2: one side too long
                                {8192, 8192, kMJPG, 30, 24},    // 3: too many pixels
                                {65535, 65535, kMJPG, 30, 24},  // 4: the same size again
                                {7680, 4320, kMJPG, 30, 24},    // 5: 8K, the largest taken
                                {0, 480, kMJPG, 30, 24},        // 6
                            }});
    const auto context = fake.makeContext();
    std::vector<std::pair<uint32_t, uint32_t>> refused;
    const std::vector<CaptureFormat> formats = captureFormatsOf(*context, 0, &refused);
    EXPECT_EQ(describe(formats), "7680x4320@30#5 7680x4320@15#5 1920x1080@60#1 1920x1080@30#1 1920x1080@10#1 "
                                 "1920x1080@5#1 ");
    EXPECT_EQ(refused, (std::vector<std::pair<uint32_t, uint32_t>>{{65535, 65535}, {8193, 4320}, {8192, 8192}, {0, 480}}));
    EXPECT_EQ(chooseCaptureFormat(formats), formatValue(30, 1));
}

TEST(CaptureFormats, TheDefaultIsTheLargestFastSizeAtItsNextRate) {
    struct Case {
        const char* what;
        std::vector<FormatInfo> device;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"1080p60 and 720p30", {{1920, 1080, kMJPG, 60, 24}, {1280, 720, kMJPG, 30, 24}}, formatValue(30, 0)},
        {"720p30 and 1080p60", {{1280, 720, kMJPG, 30, 24}, {1920, 1080, kMJPG, 60, 24}}, formatValue(30, 1)},
        {"all at 30 or less: the first", {{1280, 720, kMJPG, 30, 24}, {1920, 1080, kMJPG, 25, 24}}, formatValue(25, 1)},
        {"only a small fast size", {{1920, 1080, kMJPG, 30, 24}, {640, 480, kMJPG, 60, 24}}, formatValue(30, 1)},
        {"odd fast rate", {{1920, 1080, kMJPG, 31, 24}}, formatValue(10, 0)},
        {"50 fps", {{1920, 1080, kMJPG, 50, 24}}, formatValue(25, 0)},
        {"one slow format", {{800, 600, kMJPG, 15, 24}}, formatValue(15, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseCaptureFormat(offered(c.device)), c.expected) << c.what;

    EXPECT_EQ(chooseCaptureFormat({}), 0u);
    // A list not built by the rules: a fast entry alone, or last.
    EXPECT_EQ(chooseCaptureFormat({{1920, 1080, kMJPG, 60, 24, 3}}), formatValue(60, 3));
    EXPECT_EQ(chooseCaptureFormat({{1920, 1080, kMJPG, 20, 24, 1}, {1280, 720, kMJPG, 60, 24, 2}}), formatValue(60, 2));
    // ...followed by an entry of rate and index 0: the first entry.
    EXPECT_EQ(chooseCaptureFormat({{1920, 1080, kMJPG, 60, 24, 3}, {1920, 1080, kMJPG, 0, 24, 0}}), formatValue(60, 3));
}

TEST(CaptureFormats, ADeviceWithoutMJPEGOffersNothing) {
    EXPECT_TRUE(offered({{1920, 1080, kYUYV, 60, 0}, {640, 480, capture::makeFourcc('N', 'V', '1', '2'), 30, 0}}).empty());
    // Only the first character counts.
    EXPECT_EQ(offered({{640, 480, capture::makeFourcc('M', 'X', 'Y', 'Z'), 15, 0}}).size(), 1u);
}

TEST(CaptureFormats, SavedTextsReadAndRefused) {
    const std::vector<std::pair<const char*, std::optional<uint64_t>>> cases = {
        {"30,0", formatValue(30, 0)},
        {"60,17", formatValue(60, 17)},
        {"30,abc", formatValue(30, 0)},  // a part that does not start with digits reads as 0
        {"30x,2y", formatValue(30, 2)},
        {"0,3", std::nullopt},
        {",3", std::nullopt},
        {"30,", std::nullopt},
        {"abc", std::nullopt},
        {"30", std::nullopt},
        {"abc,3", std::nullopt},
        {"-1,0", std::nullopt},
        {" 30,0", std::nullopt},
        {"4294967295,4294967295", formatValue(4294967295u, 4294967295u)},
        {"4294967296,0", std::nullopt},  // does not fit the rate's half
        {"30,4294967296", std::nullopt},
        {"99999999999999999999999,0", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseSavedFormat(text), value) << text;
    EXPECT_EQ(savedFormatText(formatValue(30, 0)), "30,0");
    EXPECT_EQ(savedFormatText(formatValue(4294967295u, 7)), "4294967295,7");
}

TEST(CaptureFormats, TheSettingKeyEscapesBothSerials) {
    EXPECT_EQ(videoFormatKey("SRV-1", "CAP0001").text, "/KVM/Video_ActiveFormatBySerial.SRV-1.CAP0001");
    // A server cannot move the key elsewhere, or into another list.
    EXPECT_EQ(videoFormatKey("../General", "a/b,c").text, "/KVM/Video_ActiveFormatBySerial.%l%2E%2E%2F%47eneral.%la%2Fb%2Cc");
}

TEST(CaptureFormats, LabelsAndValues) {
    EXPECT_EQ(formatLabel({1920, 1080, kMJPG, 30, 24, 0}), "1920x1080 x 30fps");
    EXPECT_EQ(formatValue(30, 2), (uint64_t(30) << 32) | 2);
    EXPECT_EQ(formatRate(formatValue(30, 2)), 30u);
    EXPECT_EQ(formatIndexOf(formatValue(30, 2)), 2u);
}

TEST(CaptureFormats, TheViewerIsHalvedForVideoNearTheDisplaySize) {
    struct Case {
        int video[2], display[2], expected[2];
    };
    const std::vector<Case> cases = {
        {{1920, 1080}, {1920, 1080}, {960, 540}},
        {{1920, 1080}, {2560, 1440}, {1920, 1080}},
        {{1280, 720}, {1920, 1080}, {1280, 720}},
        {{1600, 900}, {1920, 1080}, {800, 450}},  // wider than 80 %
        {{1000, 900}, {1920, 1080}, {500, 450}},  // taller than 80 %
        {{1536, 864}, {1920, 1080}, {1536, 864}},  // exactly 80 %: kept
    };
    for (const Case& c : cases) {
        const auto [w, h] = viewerSizeFor(c.video[0], c.video[1], c.display[0], c.display[1]);
        EXPECT_EQ(w, c.expected[0]) << c.video[0] << "x" << c.video[1];
        EXPECT_EQ(h, c.expected[1]) << c.video[0] << "x" << c.video[1];
    }
}

}  // namespace
