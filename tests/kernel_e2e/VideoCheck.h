#pragma once
// The checks of the real-kernel test's camera case: what the client reports
// for the camera, and the capture layer streaming from the node the kernel
// made for it.

#include <cstdint>
#include <string>

namespace videocheck {

// The OS device text the client's state report gives for the device at
// `address` ("/dev/videoN <card> <bus>" for a camera), or "" while it has none.
std::string osDeviceOf(const std::string& clientStateXml, uint32_t address);

// Finds the device whose unique id is exactly `uniqueId`, checks its formats
// against what the simulated camera declares, and grabs and decodes frames:
// their pixels are the camera's test pattern, with and without Huffman
// tables, and they advance. Failures are reported through the test framework.
void expectStreams(const std::string& uniqueId);

}  // namespace videocheck
