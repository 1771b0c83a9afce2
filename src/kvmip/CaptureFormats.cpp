/*
 * Builds the list of formats the viewer offers from what the capture layer reports, and converts a
 * chosen format between its packed value and its saved text. captureFormatsOf filters the device's
 * formats, adds the rates from derivedRates and sorts the result; chooseCaptureFormat depends on
 * that order, since it takes the neighbour of the first fast entry. The functions keep no state
 * between calls.
 */
#include "CaptureFormats.h"

#include <algorithm>
#include <limits>

#include "SettingKeys.h"
#include "Capture.h"

std::vector<uint32_t> derivedRates(uint32_t f) {
    if (f >= 30) {
        // Odd rates are not halved: 75 gives 10 and 5, while 50 gives 25, 10 and 5.
        if (f % 2) return {10, 5};
        const uint32_t g = f / 2;
        std::vector<uint32_t> rates{g};
        // A half below 20 stands alone, so 30 gives just 15.
        if (g >= 20) rates.insert(rates.end(), {10, 5});
        else if (g == 10) rates.push_back(5);
        return rates;
    }
    if (f >= 20) return {10, 5};
    if (f == 10) return {5};
    return {};
}

std::vector<CaptureFormat> captureFormatsOf(const capture::Context& context, int device,
                                            std::vector<std::pair<uint32_t, uint32_t>>* refused) {
    std::vector<CaptureFormat> formats;
    for (int j = 0, n = context.formatCount(device); j < n; ++j) {
        const std::optional<capture::FormatInfo> info = context.formatInfo(device, j);
        // Only the first character tells MJPEG apart.
        if (!info || (info->fourcc & 0xFF) != 'M') continue;
        // The widest size comes first and would be the default: one the
        // device offers beyond any display would cost gigabytes per buffer.
        if (!capture::frameSizeAllowed(info->width, info->height)) {
            const std::pair<uint32_t, uint32_t> size{info->width, info->height};
            if (refused && std::find(refused->begin(), refused->end(), size) == refused->end())
                refused->push_back(size);
            continue;
        }
        // The index j counts skipped formats too, so it stays the capture layer's own index and
        // can be handed back to it.
        CaptureFormat format{info->width, info->height, info->fourcc, info->fps, info->bpp, uint32_t(j)};
        formats.push_back(format);
        // The copies differ from the device format in fps alone; a 60 fps format adds four entries
        // with one formatIndex: 60, 30, 10 and 5.
        for (uint32_t rate : derivedRates(info->fps)) {
            format.fps = rate;
            formats.push_back(format);
        }
    }
    // Stable, so entries of equal size and rate keep the device's order: 30 fps at index 0 and 60
    // fps at index 1 sort as 60 (1), 30 (0), 30 (1).
    std::stable_sort(formats.begin(), formats.end(), [](const CaptureFormat& a, const CaptureFormat& b) {
        if (a.width != b.width) return a.width > b.width;
        if (a.height != b.height) return a.height > b.height;
        return a.fps > b.fps;
    });
    return formats;
}

uint64_t chooseCaptureFormat(const std::vector<CaptureFormat>& formats) {
    if (formats.empty()) return 0;
    const auto fast = std::find_if(formats.begin(), formats.end(),
                                   [](const CaptureFormat& f) { return (f.fourcc & 0xFF) == 'M' && f.fps > 30; });
    if (fast != formats.end()) {
        // In a list from captureFormatsOf a rate above 30 has lower rates of the same size behind
        // it, so the neighbour is no smaller a picture. With 60, 30, 10, 5 the choice is 30.
        const auto next = std::next(fast);
        if (next == formats.end()) return formatValue(*fast);
        // A neighbour that would pack to 0 is passed over, as 0 is the answer for an empty list.
        if (next->fps != 0 || next->formatIndex != 0) return formatValue(*next);
    }
    return formatValue(formats.front());
}

namespace {

// The leading decimal digits of `text` (0 when it starts otherwise); nothing
// when they do not fit in 32 bits.
std::optional<uint32_t> leadingNumber(const wxString& text) {
    uint64_t value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + uint64_t(c.GetValue() - '0');
        // Tested after each digit, while the 64-bit value still has room: 4294967295 passes,
        // 4294967296 does not.
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return uint32_t(value);
}

}  // namespace

std::optional<uint64_t> parseSavedFormat(const wxString& text) {
    const int comma = text.Find(',');
    if (comma == wxNOT_FOUND) return std::nullopt;
    const wxString first = text.Left(size_t(comma)), second = text.Mid(size_t(comma) + 1);
    if (first.empty() || second.empty()) return std::nullopt;
    // Text after the digits is ignored and a part without leading digits reads as 0: "30,2" gives
    // rate 30 and index 2, "30,x" gives index 0, and "x,2" is refused for its zero rate.
    const std::optional<uint32_t> rate = leadingNumber(first), index = leadingNumber(second);
    if (!rate || !index || *rate == 0) return std::nullopt;
    return formatValue(*rate, *index);
}

wxString savedFormatText(uint64_t value) {
    return wxString::Format("%u,%u", unsigned(formatRate(value)), unsigned(formatIndexOf(value)));
}

settings::Key<settings::Type::Text> videoFormatKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return settings::videoFormatKey(serverSerial, deviceSerial);
}

wxString formatLabel(const CaptureFormat& format) {
    return wxString::Format("%dx%d x %dfps", int(format.width), int(format.height), int(format.fps));
}

std::pair<int, int> viewerSizeFor(int videoWidth, int videoHeight, int displayWidth, int displayHeight) {
    // On a 1920x1080 display the limits are 1536 and 864, so a 1920x1080 video starts at 960x540;
    // on 2560x1440 they are 2048 and 1152, and it keeps its size. Halving an odd size rounds down.
    const int divisor = (videoWidth > 0.8 * displayWidth || videoHeight > 0.8 * displayHeight) ? 2 : 1;
    return {videoWidth / divisor, videoHeight / divisor};
}
