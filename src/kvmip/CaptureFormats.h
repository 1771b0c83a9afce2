#pragma once
// The rules of the KVM viewer's capture formats, apart from any window: which
// formats of a capture device are offered (MJPEG only, with lower rates
// derived from fast ones), their order, the default, the value a chosen
// format travels as, its saved text and its setting key, its label, and how
// big the viewer window starts for a video size.

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Settings.h"

namespace capture {
class Context;
}

// One format the viewer offers. A derived lower rate keeps the device format
// (its index) it comes from: only the pace of showing frames changes.
struct CaptureFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;  // first character in the lowest byte
    uint32_t fps = 0;
    uint32_t bpp = 0;
    uint32_t formatIndex = 0;  // the capture layer's index of the device format

    bool operator==(const CaptureFormat&) const = default;
};

// A format in use travels as one value: the rate in the upper 32 bits, the
// device format's index in the lower 32.
constexpr uint64_t formatValue(uint32_t fps, uint32_t formatIndex) { return uint64_t(fps) << 32 | formatIndex; }
constexpr uint64_t formatValue(const CaptureFormat& f) { return formatValue(f.fps, f.formatIndex); }
constexpr uint32_t formatRate(uint64_t value) { return uint32_t(value >> 32); }
constexpr uint32_t formatIndexOf(uint64_t value) { return uint32_t(value); }

// The lower rates offered after a device rate, in order (60 -> 30, 10, 5).
std::vector<uint32_t> derivedRates(uint32_t fps);

// The MJPEG formats of `device` with their derived rates, widest first, then
// tallest, then fastest. Sizes larger than the client shows
// (capture::frameSizeAllowed) are left out, each listed once in `refused`.
std::vector<CaptureFormat> captureFormatsOf(const capture::Context& context, int device,
                                            std::vector<std::pair<uint32_t, uint32_t>>* refused = nullptr);

// The default: the largest size whose device rate is above 30 fps, at the next
// lower rate offered; the first format when none is that fast. 0 for an empty list.
uint64_t chooseCaptureFormat(const std::vector<CaptureFormat>& formats);

// A saved "rate,index" text; nothing when it is unusable (no comma, an empty
// part, a rate of 0, numbers too big for their half).
std::optional<uint64_t> parseSavedFormat(const wxString& text);
wxString savedFormatText(uint64_t value);

// The setting that remembers a capture device's format. Both serials come from
// the server and the device, so they are escaped as key parts.
settings::Key<settings::Type::Text> videoFormatKey(const wxString& serverSerial, const wxString& deviceSerial);

// "1920x1080 x 30fps".
wxString formatLabel(const CaptureFormat& format);

// The viewer's size for a video size: halved when the video is wider or
// taller than 80 % of the display, else the video's own.
std::pair<int, int> viewerSizeFor(int videoWidth, int videoHeight, int displayWidth, int displayHeight);
