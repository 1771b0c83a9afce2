// The vhci_hcd status files, which the driver reads for a free port and the
// hot-plug monitor for the port of a bus id. A table of ports written in the
// kernel's own format reads back as that table, with either line end; any
// other text yields only ports it holds in the right column.
//
// Input: a first byte whose bit 0 chooses raw text (the rest of the input)
// or a table (each further pair of bytes one port: status used or free,
// half, speed, bus id).

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VhciStatus.h"

namespace {

struct Port {
    bool used;
    bool superSpeed;
    int speed;
    std::string busId;
};

// What the kernel writes (drivers/usb/usbip/vhci_sysfs.c, status_show_vhci).
std::string kernelText(const std::vector<Port>& ports, const char* lineEnd) {
    std::string text = std::string("hub port sta spd dev      sockfd local_busid") + lineEnd;
    char line[128];
    for (size_t i = 0; i < ports.size(); ++i) {
        const Port& p = ports[i];
        std::snprintf(line, sizeof line, "%s  %04zu %03u ", p.superSpeed ? "ss" : "hs", i, p.used ? 6u : 4u);
        text += line;
        if (p.used)
            std::snprintf(line, sizeof line, "%03d %08x %u %s", p.speed, 0x10002u + unsigned(i), 7u + unsigned(i),
                          p.busId.c_str());
        else
            std::snprintf(line, sizeof line, "000 00000000 0000000000000000 0-0");
        text += line;
        text += lineEnd;
    }
    return text;
}

// A number as the column holds it: the digits, without the leading zeros.
bool holdsNumberInColumn(const std::string& text, int number, int column) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::vector<std::string> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const size_t from = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > from) fields.push_back(line.substr(from, i - from));
        }
        if (int(fields.size()) > column && !fields[column].empty() &&
            fields[column].find_first_not_of("0123456789") == std::string::npos && fields[column].size() <= 9 &&
            std::stoi(fields[column]) == number)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!(data[0] & 1)) {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        for (bool newLayout : {false, true})
            for (int code : {vhci::SPEED_LOW, vhci::SPEED_HIGH, vhci::SPEED_SUPER}) {
                const int port = vhci::findFreePort(text, newLayout, code);
                if (port >= 0)
                    FUZZ_CHECK(holdsNumberInColumn(text, port, newLayout ? 1 : 0),
                               "free port " + std::to_string(port) + " from " + fuzz::printable(text));
            }
        // Callers ask only for bus ids that are not empty.
        const std::string busId = text.substr(0, std::min<size_t>(text.find(' '), 12));
        if (const auto port = busId.empty() ? std::nullopt : vhci::portHoldingBusId(text, busId))
            FUZZ_CHECK(holdsNumberInColumn(text, *port, 1),
                       "port " + std::to_string(*port) + " of " + fuzz::printable(busId));
        return 0;
    }

    std::vector<Port> ports;
    for (size_t at = 1; at + 2 <= size && ports.size() < 64; at += 2) {
        const uint8_t a = data[at], b = data[at + 1];
        // Bus ids "B-P" that are no part of one another: B 1..9, P 1..9.
        ports.push_back({bool(a & 1), bool(a & 2), (a >> 2) % 6, std::to_string(1 + b % 9) + "-" + std::to_string(1 + (b / 9) % 9)});
    }
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string text = kernelText(ports, end);
        for (bool super : {false, true}) {
            int expected = -1;
            for (size_t i = 0; i < ports.size() && expected < 0; ++i)
                if (!ports[i].used && ports[i].superSpeed == super) expected = int(i);
            const int found = vhci::findFreePort(text, true, super ? vhci::SPEED_SUPER : vhci::SPEED_HIGH);
            FUZZ_CHECK(found == expected, "free port " + std::to_string(found) + ", the table's is " +
                                              std::to_string(expected) + " in " + fuzz::printable(text));
        }
        for (size_t i = 0; i < ports.size(); ++i) {
            if (!ports[i].used) continue;
            size_t first = i;
            for (size_t j = 0; j < i; ++j)
                if (ports[j].used && ports[j].busId == ports[i].busId) {
                    first = j;
                    break;
                }
            const auto found = vhci::portHoldingBusId(text, ports[i].busId);
            FUZZ_CHECK(found && *found == int(first), "bus id " + ports[i].busId + " at port " +
                                                          (found ? std::to_string(*found) : "none") + ", the table's is " +
                                                          std::to_string(first));
        }
    }
    return 0;
}
