#pragma once
// The checks of the real-kernel test's camera case: what the client reports
// for the camera, and the capture layer streaming from the node the kernel
// made for it.

#include <string>
#include <vector>

namespace videocheck {

// The capture nodes the kernel has now, each as the client's hot-plug monitor
// names it ("/dev/videoN <card> <bus>"): every video4linux node below
// vhci_hcd put through the monitor's own handling of its uevent.
std::vector<std::string> monitoredCaptureNodes();

// Finds the device whose unique id is exactly `uniqueId`, checks its formats
// against what the simulated camera declares, and grabs and decodes frames:
// their pixels are the camera's test pattern, with and without Huffman
// tables, and they advance. Failures are reported through the test framework.
void expectStreams(const std::string& uniqueId);

}  // namespace videocheck
