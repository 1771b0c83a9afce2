#pragma once
// The capture layer on the kernel's video API (V4L2): every /dev/videoN node
// that captures video and streams is a device; its unique id is the node path,
// the driver's card name and its bus information, "%s %s %s", the same text
// the hot-plug monitor reports for the node. Formats are every pixel format x
// discrete frame size x frame interval the driver lists, in the driver's
// order. Only MJPEG formats stream: their frames arrive through memory-mapped
// buffers on a thread of the stream's own and are decoded when captured.

#include <memory>

#include "Capture.h"

namespace capture {

// A snapshot of the video nodes present now.
std::unique_ptr<Context> createV4L2Context();

}  // namespace capture
