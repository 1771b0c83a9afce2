#include "VideoProber.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cstring>

#include "Ioctl.h"
#include "LocaleText.h"
#include "OwnedFd.h"

namespace {

// A fixed-size, possibly unterminated text field of the kernel, in the
// locale's multibyte encoding.
wxString decodeField(const __u8* field, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return textFromLocale({text, ::strnlen(text, size)});
}

}  // namespace

std::optional<VideoNodeInfo> V4L2VideoProber::probe(const std::string& nodePath) {
    // Non-blocking: a driver that waits in open must not stall the monitor.
    const OwnedFd node(::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!node) return std::nullopt;
    const int fd = node.get();

    std::optional<VideoNodeInfo> info;
    v4l2_fmtdesc format{};
    format.index = 0;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctlRetrying(fd, VIDIOC_ENUM_FMT, &format) == 0) {
        v4l2_capability capability{};
        if (ioctlRetrying(fd, VIDIOC_QUERYCAP, &capability) == 0)
            info = VideoNodeInfo{decodeField(capability.card, sizeof capability.card),
                                 decodeField(capability.bus_info, sizeof capability.bus_info)};
    }
    return info;
}
