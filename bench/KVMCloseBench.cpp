// How long the main thread spends when a server connection closes while the
// KVM controller holds adapter objects of it: an emulator adapter and an ATX
// adapter (each on a simulated adapter over a pseudo-terminal, link up) with
// a long power-button press running. The figure is the time the closed
// connection's event takes on the main thread, next to the same event with
// no adapters (the baseline of the same run). Target: under 100 ms.
//
// Usage: bench_kvm_close [rounds, default 10]

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AdapterSimulator.h"
#include "ConnectionEvent.h"
#include "EventBus.h"
#include "KVMDeviceIds.h"
#include "KVMIP.h"
#include "KVMPayloads.h"
#include "LocalApplication.h"
#include "Payloads.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchApplication : public LocalApplication {
public:
    explicit BenchApplication(const std::string& configFile) : LocalApplication(wxTheApp) {
        services = AppServices();
        options.configPath = configFile;
        initializeAndLoadConfig();
    }
    ~BenchApplication() override { releaseObjects(); }
};

void pump() { wxTheApp->ProcessPendingEvents(); }

bool pumpUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

OsDeviceBoundEventPayload adapter(uint32_t address, uint16_t product, const std::string& path) {
    return OsDeviceBoundEventPayload(1, address, ADAPTER_VENDOR_ID, product, wxString::Format("BENCH%011u", address),
                                     path, "SRV-BENCH", 0, {}, 1, 0);
}

// The main thread's time for one closed-connection event.
double closeMillis() {
    ConnectionEvent closed;
    closed.connectionId = 1;
    closed.state = ConnectionEvent::kClosed;
    bus::post<EventId::ConnectionChanged>(closed);
    const auto t0 = Clock::now();
    pump();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    wxApp::SetInstance(new wxAppConsole);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxLog::SetLogLevel(wxLOG_Warning);
    bus::attach(wxTheApp);

    int status = 0;
    {
        TempDir dir("orv-bench-kvm");
        BenchApplication application(dir.file("orvui.ini"));
        KVMIP controller(application);
        pump();

        std::vector<double> bare, loaded;
        for (int round = 0; round < rounds; ++round) {
            bare.push_back(closeMillis());

            AdapterSimulator emulator(AdapterSimulator::Kind::Emulator);
            AdapterSimulator atx(AdapterSimulator::Kind::ATX);
            bus::post<EventId::OsSerialDeviceBound>(adapter(11, kvmProduct::EmulatorAdapter, emulator.slavePath()));
            bus::post<EventId::OsSerialDeviceBound>(adapter(12, kvmProduct::ATXAdapter, atx.slavePath()));
            const bool up = pumpUntil([&] {
                const auto& dongles = controller.getDongles();
                return dongles.size() == 2 && dongles[0]->getDongleState() == 0x03 &&
                       dongles[1]->getDongleState() == 0x03 && atx.count(29) >= 8;
            });
            if (!up) {
                std::fprintf(stderr, "round %d: the adapters' links did not come up\n", round);
                status = 1;
                break;
            }
            // A long press holds the power button for seconds; the close cuts it short.
            bus::post<EventId::PressPowerLong>(QualifiedAddressPayload(12, 1));
            pump();
            pumpUntil([&] { return atx.count(29) >= 9; });
            loaded.push_back(closeMillis());
            if (!controller.getDongles().empty()) {
                std::fprintf(stderr, "round %d: adapter objects left after the close\n", round);
                status = 1;
            }
        }
        const double worst = loaded.empty() ? 0 : *std::max_element(loaded.begin(), loaded.end());
        std::printf("closed connection, main thread, %zu rounds:\n", loaded.size());
        std::printf("  no adapters (baseline)            median %8.3f ms\n", median(bare));
        std::printf("  emulator + ATX with a long press  median %8.3f ms   worst %8.3f ms   (target < 100 ms)\n",
                    median(loaded), worst);
        if (worst >= 100) status = 1;
    }
    bus::detach();
    wxEntryCleanup();
    return status;
}
