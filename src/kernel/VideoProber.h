#pragma once
// The questions the hot-plug monitor asks a new Video4Linux node. Behind an
// interface so that tests (and machines without capture hardware) can answer
// them without a real device.

#include <wx/string.h>

#include <memory>
#include <optional>
#include <string>

struct VideoNodeInfo {
    wxString card;     // the driver's card name
    wxString busInfo;  // where the device sits, e.g. "usb-vhci_hcd.0-1"
};

class VideoProber {
public:
    virtual ~VideoProber() = default;
    // The node's capability when it opens read-write, enumerates a first video
    // capture format and answers the capability query; nothing otherwise (a
    // metadata node of the same camera, a vanished node, not a V4L node).
    virtual std::optional<VideoNodeInfo> probe(const std::string& nodePath) = 0;
};

// Asks the kernel through VIDIOC_ENUM_FMT and VIDIOC_QUERYCAP.
class V4L2VideoProber : public VideoProber {
public:
    std::optional<VideoNodeInfo> probe(const std::string& nodePath) override;
};
