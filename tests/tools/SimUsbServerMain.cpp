// The simulated USB server as a program of its own, for tests that run the
// client as a user does: it listens on loopback and exports a CDC-ACM serial
// port that echoes (address 101), a boot keyboard (address 102), a video
// class camera streaming MJPEG (address 103) and the maker's keyboard/mouse
// emulator adapter (address 104).
//
//   orv_sim_server PORT_FILE [TRACE_FILE]
//
// PORT_FILE gets the listening port (chosen by the kernel) once the server
// accepts connections. TRACE_FILE, when given, gets one line per session,
// unlink and release, and the emulator adapter's steps (its port opened and
// closed, the descriptors of each enumeration). SIGUSR1 makes the keyboard type "a"; SIGUSR2 makes the
// server's answers to UseDevice wait (it binds at once and reports the device
// held; only the BindAck waits), and the next SIGUSR2 lets them go, each step
// traced as "use answers held" and "use answers released"; SIGTERM or SIGINT
// end the server.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "SimGadgets.h"
#include "SimKvmGadgets.h"
#include "SimUvcGadget.h"
#include "SimulatedServer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT_FILE [TRACE_FILE]\n", argv[0]);
        return 2;
    }
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&wanted, s);
    pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::SimulatedServer::Options options;
    options.name = "Guest Server";
    options.serial = "SIM-E2E-1";
    options.hostname = "simhost";
    options.releaseDevicesOfClosedSession = true;
    options.recordMessages = false;
    sim::SimulatedServer server(options);
    sim::GadgetHost host(server);
    host.add<sim::AcmGadget>(101);
    sim::KeyboardGadget& keyboard = host.add<sim::KeyboardGadget>(102);
    host.add<sim::UvcGadget>(103);
    sim::EmulatorAdapterGadget& emulator = host.add<sim::EmulatorAdapterGadget>(104);

    std::mutex traceMutex;
    std::ofstream trace;
    if (argc == 3) {
        trace.open(argv[2], std::ios::app);
        host.trace = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(traceMutex);
            trace << line << std::endl;
        };
        emulator.trace = host.trace;
    }
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    {
        // Written whole under another name first, so a reader never sees half a number.
        const std::string tmp = std::string(argv[1]) + ".tmp";
        std::ofstream(tmp) << server.port() << "\n";
        if (std::rename(tmp.c_str(), argv[1]) != 0) return 1;
    }
    bool answersHeld = false;
    for (;;) {
        int sig = 0;
        if (sigwait(&wanted, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            keyboard.type("a");
            continue;
        }
        if (sig == SIGUSR2) {
            constexpr uint8_t kUseDevice = 25;
            answersHeld = !answersHeld;
            if (answersHeld)
                server.holdAnswers(kUseDevice, sim::SimulatedServer::Late::Answer);
            else
                server.releaseAnswers(kUseDevice);
            if (host.trace) host.trace(answersHeld ? "use answers held" : "use answers released");
            continue;
        }
        break;
    }
    server.stop();
    return 0;
}
