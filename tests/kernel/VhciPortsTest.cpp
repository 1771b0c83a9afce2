/*
 * Checks the text side of talking to vhci_hcd, without a kernel: finding a free port in the text
 * of a status file, building the lines for attach and detach, and choosing sysfs paths by kernel
 * release. The release decides between the old and the new layout, and that choice then affects
 * both how status lines are parsed and which paths are used. The functions are called with plain
 * values, so the cases share no state.
 */
#include <gtest/gtest.h>

#include "VhciPorts.h"

namespace {

const char* const kNewHeading = "hub port sta spd dev      sockfd local_busid\n";

TEST(VhciPortsTest, FreePortSearchReadsTheKernelsStatusLines) {
    struct Case {
        const char* name;
        std::string text;
        bool newLayout;
        int speed;
        int expected;
    };
    // Status 006 marks a port in use and 004 a free one. In the first case the search passes port
    // 0 for this reason and returns 1.
    const std::string used = "hs  0000 006 003 00010002 000004 1-1\n";
    // In the new layout the hs or ss column must match the speed; the old one has no such column,
    // so even SPEED_SUPER gets port 1 there. "0010" must give 10, where an octal reading would
    // give 8. The malformed case skips three broken lines and still finds port 4 on a last line
    // without a newline.
    const Case cases[] = {
        {"first free high-speed port", std::string(kNewHeading) + used + "hs  0001 004 000 00000000 000000 0-0\n"
                                           "ss  0015 004 000 00000000 000000 0-0\n",
         true, vhci::SPEED_HIGH, 1},
        {"super speed takes the ss half", std::string(kNewHeading) + "hs  0000 004 000 00000000 000000 0-0\n"
                                              "ss  0015 004 000 00000000 000000 0-0\n",
         true, vhci::SPEED_SUPER, 15},
        {"low and full speed use the hs half", std::string(kNewHeading) + "ss  0015 004 000 00000000 000000 0-0\n"
                                                   "hs  0003 004 000 00000000 000000 0-0\n",
         true, vhci::SPEED_FULL, 3},
        {"ports are decimal despite leading zeros", std::string(kNewHeading) +
                                                         "hs  0010 004 000 00000000 000000 0-0\n",
         true, vhci::SPEED_HIGH, 10},
        {"no free port of the half", std::string(kNewHeading) + used + "ss  0015 004 000 00000000 000000 0-0\n",
         true, vhci::SPEED_HIGH, -1},
        {"the heading is never a port", "hs 0007 004\n", true, vhci::SPEED_HIGH, -1},
        {"malformed lines are skipped", std::string(kNewHeading) + "hs\nhs 00x1 004\nhs 0002 4x4\n"
                                            "hs  0004 004 000 00000000 000000 0-0",
         true, vhci::SPEED_HIGH, 4},
        {"old layout: port and status", "prt sta spd bus dev socket local_busid\n"
                                        "000 006 003 001 002 000004 1-1\n001 004 000 000 000 000000 0-0\n",
         false, vhci::SPEED_SUPER, 1},
        {"old layout: nothing free", "prt sta spd bus dev socket local_busid\n000 006 003 001 002 000004 1-1\n",
         false, vhci::SPEED_HIGH, -1},
        {"empty file", "", true, vhci::SPEED_HIGH, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vhci::findFreePort(c.text, c.newLayout, c.speed), c.expected) << c.name;
}

TEST(VhciPortsTest, SpeedCodesAndLines) {
    EXPECT_EQ(vhci::speedCode(0), vhci::SPEED_LOW);
    EXPECT_EQ(vhci::speedCode(1), vhci::SPEED_FULL);
    EXPECT_EQ(vhci::speedCode(2), vhci::SPEED_HIGH);
    EXPECT_EQ(vhci::speedCode(3), vhci::SPEED_SUPER);
    EXPECT_EQ(vhci::speedCode(4), vhci::SPEED_SUPER);
    // Codes above the known ones are not rejected but treated as super speed.
    EXPECT_EQ(vhci::speedCode(255), vhci::SPEED_SUPER);

    EXPECT_EQ(vhci::attachLine(3, 17, 4, 3), "3 17 4 3");
    // Squeezed into eight bits, 300 would become 44, which is a different port.
    EXPECT_EQ(vhci::attachLine(300, 9, 254, 5), "300 9 254 5");  // never cut to another port
    EXPECT_EQ(vhci::detachLine(12), "12");
}

TEST(VhciPortsTest, KernelReleaseDecidesTheLayout) {
    struct Case {
        const char* release;
        bool parses;
        bool newLayout;
    };
    // The boundary is 4.13, and major and minor count together: 5.0 is new despite its minor 0,
    // and 3.19.8 is old although 19 is above 13. A release without a third number still parses.
    const Case cases[] = {
        {"6.1.0-58-amd64", true, true}, {"4.13.0", true, true},   {"4.12.14-generic", true, false},
        {"5.0", true, true},            {"3.19.8", true, false}, {"garbage", false, false},
    };
    for (const Case& c : cases) {
        vhci::KernelVersion v;
        EXPECT_EQ(vhci::parseRelease(c.release, &v), c.parses) << c.release;
        // The layout is checked only after a successful parse, since a failed one gives no version
        // to judge.
        if (c.parses) {
            EXPECT_EQ(v.newLayout(), c.newLayout) << c.release;
        }
    }
    EXPECT_EQ(vhci::statusPath(true, 0), "/sys/devices/platform/vhci_hcd.0/status");
    // Further controllers get a numbered status file in the same vhci_hcd.0 folder; the first has
    // no suffix.
    EXPECT_EQ(vhci::statusPath(true, 2), "/sys/devices/platform/vhci_hcd.0/status.2");
    EXPECT_EQ(vhci::statusPath(false, 0), "/sys/devices/platform/vhci_hcd/status");
    EXPECT_EQ(vhci::attachPath(false), "/sys/devices/platform/vhci_hcd/attach");
    EXPECT_EQ(vhci::detachPath(true), "/sys/devices/platform/vhci_hcd.0/detach");
}

}  // namespace
