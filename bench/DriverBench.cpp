// The driver's data path, kernel side to server side and back, next to a
// plain socket echo of the same sizes measured in the same run.
//
// Each device plays a kernel that sends a bulk OUT request of N bytes and then
// a bulk IN request for them; the in-process stand-in server loops the data
// back. Per size and number of devices running at once it prints:
//   urb/s   requests answered per second, all devices together
//   MB/s    payload carried per second (OUT and IN together)
//   rtt     median time from an IN request's header to its last reply byte
// The baseline ("echo") is a socket pair per device whose far end echoes a
// 48-byte header plus N bytes, the least any USB/IP link must do.
// Last, the time stop() takes with devices busy and one kernel side stuck.
//
// Usage: bench_driver [rounds per device, default 2000]

#include <sys/socket.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeKernel.h"
#include "LinuxClientDriver.h"
#include "StandInServer.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double urbsPerSecond = 0;
    double megabytesPerSecond = 0;
    double rttMicros = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Baseline: OUT is header + N bytes echoed as a bare header, IN is a bare
// header echoed as header + N bytes, like the two USB/IP exchanges.
Figures runEcho(uint32_t size, int devices, int rounds) {
    std::vector<std::thread> threads;
    std::vector<std::vector<double>> rtts(static_cast<size_t>(devices));
    const auto t0 = Clock::now();
    for (int d = 0; d < devices; ++d) {
        threads.emplace_back([&, d] {
            int ends[2];
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
            std::thread echo([&] {
                std::vector<uint8_t> buf(48 + size);
                for (int i = 0; i < rounds; ++i) {
                    if (!readAll(ends[1], buf.data(), 48 + size) || !writeAll(ends[1], buf.data(), 48)) return;
                    if (!readAll(ends[1], buf.data(), 48) || !writeAll(ends[1], buf.data(), 48 + size)) return;
                }
            });
            std::vector<uint8_t> out(48 + size, 1), in(48 + size);
            for (int i = 0; i < rounds; ++i) {
                writeAll(ends[0], out.data(), out.size());
                readAll(ends[0], in.data(), 48);
                const auto r0 = Clock::now();
                writeAll(ends[0], out.data(), 48);
                readAll(ends[0], in.data(), 48 + size);
                rtts[static_cast<size_t>(d)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - r0).count());
            }
            echo.join();
            ::close(ends[0]);
            ::close(ends[1]);
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto& v : rtts) all.insert(all.end(), v.begin(), v.end());
    const double urbs = 2.0 * devices * rounds;
    return {urbs / seconds, urbs * size / seconds / 1e6, median(all)};
}

struct Rig {
    Rig() {
        kernel = std::make_shared<FakeKernel>();
        LinuxClientDriver::Options opts;
        opts.kernel.files = kernel;
        opts.kernelRelease = "6.1.0";
        opts.lockPath = locks.file("driver-" + std::to_string(serial++) + ".lock");
        opts.kernel.logger = "/bin/true";
        driver = std::make_unique<LinuxClientDriver>(server, opts);
        server.setDriver(driver.get());
        server.addConnection(1, "BENCH");
        server.recordBytes = false;
        driver->start();
    }
    ~Rig() {
        driver->stop();
        server.setDriver(nullptr);
    }
    std::shared_ptr<FakeUsbipDevice> attach(uint32_t address) {
        server.addDevice(1, address);
        server.bind(1, address);
        return kernel->waitForAttach();
    }
    static inline int serial = 0;
    static inline TempDir locks{"orv-bench-locks"};
    std::shared_ptr<FakeKernel> kernel;
    StandInServer server;
    std::unique_ptr<LinuxClientDriver> driver;
};

UsbipSubmit bulk(bool in, uint32_t size, const std::vector<uint8_t>* out) {
    UsbipSubmit r;
    r.direction = in ? usbip::DIR_IN : usbip::DIR_OUT;
    r.ep = in ? 1 : 2;
    r.transferFlags = in ? 0x200 : 0;
    r.length = size;
    if (out) r.outData = *out;
    return r;
}

Figures runDriver(uint32_t size, int devices, int rounds) {
    Rig rig;
    std::vector<std::shared_ptr<FakeUsbipDevice>> devs;
    for (int d = 0; d < devices; ++d) devs.push_back(rig.attach(100 + static_cast<uint32_t>(d)));
    std::vector<std::vector<double>> rtts(static_cast<size_t>(devices));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int d = 0; d < devices; ++d) {
        threads.emplace_back([&, d] {
            FakeUsbipDevice& dev = *devs[static_cast<size_t>(d)];
            const std::vector<uint8_t> data(size, uint8_t(d + 1));
            for (int i = 0; i < rounds; ++i) {
                dev.submit(bulk(false, size, &data));
                if (!dev.readReply()) {
                    failures++;
                    return;
                }
                const auto r0 = Clock::now();
                dev.submit(bulk(true, size, nullptr));
                auto reply = dev.readReply();
                if (!reply || reply->data.size() != size) {
                    failures++;
                    return;
                }
                rtts[static_cast<size_t>(d)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - r0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (failures) std::printf("  (%d device(s) failed)\n", failures.load());
    std::vector<double> all;
    for (auto& v : rtts) all.insert(all.end(), v.begin(), v.end());
    const double urbs = 2.0 * devices * rounds;
    return {urbs / seconds, urbs * size / seconds / 1e6, median(all)};
}

double stopMillis() {
    Rig rig;
    std::vector<std::shared_ptr<FakeUsbipDevice>> devs;
    for (uint32_t d = 0; d < 4; ++d) devs.push_back(rig.attach(200 + d));
    // Requests waiting on every device; the first device's kernel side stops
    // reading with a full socket; the last one's detach will be refused.
    for (auto& dev : devs)
        for (int i = 0; i < 8; ++i) dev->submit(bulk(true, 512, nullptr));
    for (int i = 0; i < 40; ++i) devs[0]->submit(bulk(true, 65536, nullptr));
    rig.server.waitForParked(4 * 8 + 40);
    rig.server.releaseParked(std::vector<uint8_t>(65536, 7));
    rig.kernel->forgetPort(devs[3]->port);
    const auto t0 = Clock::now();
    rig.driver->stop();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    wxInitializer toolkit;
    wxLog::SetLogLevel(wxLOG_Warning);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    std::printf("%-8s %-7s %-7s %12s %10s %10s\n", "size", "devices", "path", "urb/s", "MB/s", "rtt us");
    for (uint32_t size : {512u, 16384u, 65536u}) {
        for (int devices : {1, 4}) {
            const int n = size >= 65536 ? std::max(1, rounds / 4) : rounds;
            Figures echo = runEcho(size, devices, n);
            Figures driver = runDriver(size, devices, n);
            std::printf("%-8u %-7d %-7s %12.0f %10.1f %10.1f\n", size, devices, "echo", echo.urbsPerSecond,
                        echo.megabytesPerSecond, echo.rttMicros);
            std::printf("%-8u %-7d %-7s %12.0f %10.1f %10.1f   (%.2fx echo rtt)\n", size, devices, "driver",
                        driver.urbsPerSecond, driver.megabytesPerSecond, driver.rttMicros,
                        echo.rttMicros > 0 ? driver.rttMicros / echo.rttMicros : 0.0);
        }
    }
    std::printf("stop() with 4 busy devices, one kernel side stuck, one detach refused: %.1f ms\n", stopMillis());
    return 0;
}
