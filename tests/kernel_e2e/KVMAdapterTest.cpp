// The KVM emulator adapter through a real kernel, as a user runs the window
// client: the simulated server exports the maker's emulator adapter (a
// CDC-ACM device whose far end speaks MIN as the adapter does), the window
// client on a virtual display uses it, the kernel's cdc_acm makes the tty,
// the hot-plug monitor reports it, the KVM controller builds the emulator
// adapter object on it, and the adapter enumerates the emulated keyboard:
// every descriptor it asks for is answered byte for byte.
//
// Like the other whole-client cases it runs only in the guest of
// scripts/kernel-e2e.sh (ORV_REAL_VHCI=1).

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "EmulatedDeviceBytes.h"
#include "GuestSystem.h"
#include "SimKvmGadgets.h"

namespace {

using namespace std::chrono_literals;
using guest::readFile;
using guest::waitUntil;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kDisplay = ":37";

class KVMAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORV_REAL_VHCI")) GTEST_SKIP() << "attaches devices to this machine's kernel; see scripts/kernel-e2e.sh";
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(guest::allPortsFree()) << readFile("/sys/devices/platform/vhci_hcd.0/status");
        ASSERT_TRUE(server.start(dir, trace())) << "the simulated server did not start";
        startDisplay();
        // The emulator adapter as a keyboard of its own: the keyboard
        // passthrough attaches the emulated keyboard without a viewer.
        std::ofstream(dir.file("orvui.ini")) << "[Settings]\nManualHubs=127.0.0.1:" << server.port
                                             << "\n[KVM]\nKeyboardPassthrough=1\n";
        startWindowClient();
        // The window client's start under software emulation is the slowest
        // step of the guest: 30-50 s on a busy host, over a minute on one
        // loaded several times over.
        ASSERT_TRUE(waitUntil([&] { return guest::control(dir, "LIST").text.find("simhost.104") != std::string::npos; }, 180s))
            << guest::control(dir, "LIST").text << readFile(log());
    }

    void TearDown() override {
        if (!std::getenv("ORV_REAL_VHCI")) return;
        // SIGTERM: the orderly shutdown releases the adapter without asking.
        guest::endChild(client, 60s);
        guest::endChild(server.pid);
        guest::endChild(display);
        if (HasFailure())
            std::printf("--- client log\n%s--- window output\n%s--- server trace\n%s", readFile(log()).c_str(),
                        readFile(dir.file("window.out")).c_str(), readFile(trace()).c_str());
        EXPECT_TRUE(waitUntil(guest::allPortsFree, 15s)) << readFile("/sys/devices/platform/vhci_hcd.0/status");
    }

    void startDisplay() {
        ASSERT_TRUE(guest::exists(kXvfb)) << "no virtual display server (Debian package xvfb)";
        display = ::fork();
        if (display == 0) {
            const int out = ::open(dir.file("xvfb.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(kXvfb, kXvfb, kDisplay, "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(display, 0);
        ASSERT_TRUE(waitUntil([] { return guest::exists(std::string("/tmp/.X11-unix/X") + (kDisplay + 1)); }, 30s))
            << readFile(dir.file("xvfb.out"));
    }

    void startWindowClient() {
        client = ::fork();
        if (client == 0) {
            const int out = ::open(dir.file("window.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("DISPLAY", kDisplay, 1);
            ::setenv("GDK_BACKEND", "x11", 1);
            ::setenv("NO_AT_BRIDGE", "1", 1);
            ::execl(ORVCLIENT_BINARY, ORVCLIENT_BINARY, "-e", "-l", log().c_str(), "-c", dir.file("orvui.ini").c_str(),
                    nullptr);
            ::_exit(127);
        }
        ASSERT_GT(client, 0);
    }

    // The descriptors the adapter was answered in its last enumeration, by request.
    std::map<int, emulated::Bytes> answeredDescriptors() {
        std::map<int, emulated::Bytes> answers;
        std::istringstream lines(readFile(trace()));
        const std::string prefix = "emulator descriptor ";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) != 0) continue;
            std::istringstream fields(line.substr(prefix.size()));
            int request = 0;
            fields >> request;
            std::string rest;
            std::getline(fields, rest);
            answers[request] = emulated::hex(rest);
        }
        return answers;
    }

    std::string log() const { return dir.file("client.log"); }
    std::string trace() const { return dir.file("server.trace"); }

    TempDir dir{"orv-kvm-e2e"};
    programrun::Subreaper reaper;
    guest::SimServer server;
    pid_t display = -1, client = -1;
};

TEST_F(KVMAdapterTest, TheEmulatorAdapterEnumeratesTheEmulatedKeyboardThroughTheKernel) {
    guest::deviceCommand(dir, "USE", 104);
    ASSERT_TRUE(waitUntil([] { return guest::exists("/dev/ttyACM0"); })) << "the kernel never bound cdc_acm";
    EXPECT_TRUE(guest::usbDevicePresent("KVM Emulator Adapter"));
    // The hot-plug monitor saw the tty and the KVM controller built the adapter object on it.
    ASSERT_TRUE(waitUntil([&] {
        return readFile(log()).find(std::string("KVM emulator adapter ") + sim::EmulatorAdapterGadget::kSerial +
                                    " of server SIM-E2E-1 on /dev/ttyACM0") != std::string::npos;
    })) << readFile(log());
    // The MIN link comes up, the keyboard passthrough attaches the emulated
    // device, and the adapter asks for its descriptors.
    ASSERT_TRUE(waitUntil([&] { return readFile(trace()).find("emulator enumerated") != std::string::npos; }, 60s))
        << readFile(trace());

    const auto answers = answeredDescriptors();
    ASSERT_EQ(answers.size(), 4u) << readFile(trace());
    // Firmware 1.2.3 as the adapter reports it, a keyboard alone.
    EXPECT_EQ(answers.at(15), emulated::device(0x0123));
    EXPECT_EQ(answers.at(17), emulated::keyboardConfiguration());
    EXPECT_EQ(answers.at(18), emulated::keyboardReport());
    EXPECT_EQ(answers.at(19), emulated::strings(sim::EmulatorAdapterGadget::kSerial));

    const guest::Reply list = guest::control(dir, "LIST");
    EXPECT_NE(list.text.find("KVM Emulator Adapter (simhost.104) (In-use by you)"), std::string::npos) << list.text;
    EXPECT_EQ(readFile(log()).find("KVM-over-IP is not available"), std::string::npos) << readFile(log());
}

}  // namespace
