// The kernel's uevent datagrams, as the hot-plug monitor reads them, with the
// status file of the controller they name. A header comes out only whole,
// without NUL bytes and as UTF-8; a node only for additions below vhci_hcd;
// a serial or video node's path is one name directly below /dev, of the
// characters the kernel names nodes with (none that would split the video
// text at its blanks); a port only for a bus id the status file holds.
//
// Input: a little-endian u16 n, n bytes of vhci_hcd.0's status file, then
// the datagram (of which the monitor's buffer holds the first 512 bytes).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "HotplugMonitor.h"

namespace {

class AnsweringProber : public VideoProber {
public:
    std::optional<VideoNodeInfo> probe(const std::string& path) override {
        if (path.find("video1") != std::string::npos) return std::nullopt;  // a metadata node
        return VideoNodeInfo{"Fuzz Capture", "usb-vhci_hcd.0-1"};
    }
};

struct Sysfs {
    Sysfs() {
        char pattern[] = "/tmp/orv-fuzz-sysfs-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp";
        std::filesystem::create_directories(root + "/sys/devices/platform/vhci_hcd.0");
    }
    ~Sysfs() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void writeStatus(const std::string& text) {
        std::ofstream(root + "/sys/devices/platform/vhci_hcd.0/status", std::ios::binary | std::ios::trunc) << text;
    }
    std::string root;
};

Sysfs& sysfs() {
    static Sysfs made;
    return made;
}

bool validUtf8(const std::string& s) { return !wxString::FromUTF8(s.data(), s.size()).empty() || s.empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t statusLength = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const std::string status(reinterpret_cast<const char*>(data + 2), statusLength);
    const char* datagram = reinterpret_cast<const char*>(data + 2 + statusLength);
    const size_t datagramLength = size - 2 - statusLength;
    const size_t received = std::min(datagramLength, hotplug::kDatagramBuffer);

    const auto header = hotplug::ueventHeader(datagram, received, datagramLength);
    if (!header) return 0;
    FUZZ_CHECK(!header->empty() && header->size() <= received, fuzz::printable(*header));
    FUZZ_CHECK(header->find('\0') == std::string::npos, fuzz::printable(*header));
    FUZZ_CHECK(validUtf8(*header), fuzz::printable(*header));
    FUZZ_CHECK(header->size() < received || datagramLength == received, "a header cut off by the buffer");

    sysfs().writeStatus(status);
    AnsweringProber prober;
    const auto node = hotplug::handleUeventHeader(*header, sysfs().root, prober);
    if (!node) return 0;
    const std::string what = fuzz::printable(*header);
    FUZZ_CHECK(header->rfind("add@", 0) == 0 && header->find("vhci_hcd.") != std::string::npos, what);
    const std::string path = node->devicePath.ToStdString(wxConvUTF8);
    if (node->id == EventId::OsSerialDeviceAdded || node->id == EventId::OsVideoDeviceAdded) {
        const std::string name = path.substr(0, path.find(' '));
        FUZZ_CHECK(name.rfind("/dev/", 0) == 0, what);
        const std::string leaf = name.substr(5);
        const bool portable = std::all_of(leaf.begin(), leaf.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
                   c == '-';
        });
        FUZZ_CHECK(!leaf.empty() && leaf != "." && leaf != ".." && portable,
                   "node " + fuzz::printable(name) + " from " + what);
        if (node->id == EventId::OsSerialDeviceAdded) FUZZ_CHECK(path == name, what);
    } else {
        FUZZ_CHECK(node->id == EventId::OsAudioDeviceAdded && path == *header, what);
    }
    if (node->vhciPort != 0) {
        // The bus id is the sixth field of the path; the status file holds it.
        size_t at = 0;
        for (int field = 0; field < 5 && at != std::string::npos; ++field) at = header->find('/', at + (field ? 1 : 0));
        FUZZ_CHECK(at != std::string::npos, what);
        const std::string busId = header->substr(at + 1, header->find('/', at + 1) - at - 1);
        FUZZ_CHECK(!busId.empty() && status.find(busId) != std::string::npos,
                   "port " + std::to_string(node->vhciPort) + " for bus id " + fuzz::printable(busId) +
                       ", which the status file does not hold");
    }
    return 0;
}
