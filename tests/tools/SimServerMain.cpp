// A simulated USB server on the loopback interface, for trying the client by
// hand: one device (a modelled USB loopback device at address 65537) that the
// client can list, use and release, and the test suite's administration page
// (its password is printed) answering the page's commands. Prints the port it
// listens on (the one asked for, or one the kernel chose), then runs until
// SIGINT or SIGTERM.
//
//     orvsimserver [--port PORT] [--name NAME] [--serial SERIAL] [--host NAME] [--vendor TEXT] [--product TEXT]
//                  [--device-serial TEXT] [--hubs] [--password PW] [--page FILE] [--use-answer-late MS]
//                  [--record-late MS] [--help]

#include <openssl/evp.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "AdminCipher.h"
#include "FakeUsbDevice.h"
#include "SimulatedAdminPages.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"

namespace {

// Goes to standard output for --help and to standard error after an unknown option. The parser in
// main does not read it, so an option added there needs its lines here too.
const char* const kUsage =
    "Usage: orvsimserver [options]\n"
    "A simulated USB server on 127.0.0.1 for trying the client by hand.\n"
    "It prints the port it listens on and runs until interrupted.\n"
    "\n"
    "  --port PORT      listen on this port (default: a free one)\n"
    "  --name NAME      the server's name (default \"Simulated Server\")\n"
    "  --serial SERIAL  the server's serial (default \"SIM-0001\"); give each server its own\n"
    "  --host NAME      the host name its hello reports (default \"simhost\")\n"
    "  --vendor TEXT, --product TEXT, --device-serial TEXT\n"
    "                   the texts of the device at 65537 (bytes as given: $'\\xff' in bash)\n"
    "  --hubs           also report a 4-port hub with a keyboard and a flash disk on it\n"
    "  --password PW    the device at 65537 can be used only with this password\n"
    "  --page FILE      serve this administration page (plain XRC text, enciphered here with\n"
    "                   the printed password) instead of the test suite's\n"
    "  --use-answer-late MS  bind a device at once and report it held, but send the answer\n"
    "                   to its UseDevice MS milliseconds later (a slow server)\n"
    "  --record-late MS answer at once, but send a device's changed record MS milliseconds later\n"
    "  -h, --help       print this and exit\n";

// The hub and the two devices on its ports that --hubs adds; the hub itself
// names no parent hub.
void addHubAndItsDevices(sim::SimulatedServer& server) {
    // Both devices below repeat this address as their hubAddress, which is what places them on the
    // hub.
    constexpr uint32_t kHub = 0x20001;
    sim::SimulatedServer::Device hub = sim::SimulatedServer::Device::make(kHub, 0x05e3, 0x0608);
    hub.product = "USB2.0 Hub";
    // The interface classes are the USB standard's codes: 9 for a hub, 3 for a human interface
    // device (protocol 1 is a keyboard) and 8 for mass storage.
    hub.interfaceClass = 9;
    hub.numPorts = 4;
    server.addDevice(hub);
    sim::SimulatedServer::Device keyboard = sim::SimulatedServer::Device::make(0x20002, 0x046d, 0xc31c);
    keyboard.product = "USB Keyboard";
    keyboard.interfaceClass = 3;
    keyboard.interfaceProtocol = 1;
    keyboard.hubAddress = kHub;
    keyboard.hubPort = 1;
    server.addDevice(keyboard);
    sim::SimulatedServer::Device disk = sim::SimulatedServer::Device::make(0x20003, 0x0781, 0x5567);
    disk.product = "Flash Disk";
    disk.interfaceClass = 8;
    disk.hubAddress = kHub;
    // Ports 1 and 3 of the four are taken, which leaves 2 and 4 empty.
    disk.hubPort = 3;
    server.addDevice(disk);
}

// The lowercase hexadecimal MD5 digest of `text`, as the server keeps a
// device's password.
std::string md5Hex(const std::string& text) {
    // The buffer fits the largest digest OpenSSL has; EVP_Digest sets `length` to the 16 bytes of
    // MD5, so the result has 32 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // The zero padding keeps two digits for each byte: 10 becomes "0a", not "a".
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Lets what waits go `delay` after it began to wait, over and over, until
// `stop`: the answers to UseDevice, or the devices' records.
void releaseLate(sim::SimulatedServer& server, bool records, std::chrono::milliseconds delay,
                 const std::atomic<bool>& stop) {
    // Must be the same number that main passes to holdAnswers before it starts this thread;
    // otherwise the loop would watch the wrong answers.
    constexpr uint8_t kUseDevice = 25;
    while (!stop) {
        // Polls about every 5 ms, so the delay is counted from the moment something held is
        // noticed, slightly after it began to wait.
        if ((records ? server.heldRecords() : server.heldAnswers(kUseDevice)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::this_thread::sleep_for(delay);
        // The hold is set again after each release so that the next answer or record is delayed
        // too. Main sets the first hold itself.
        if (records) {
            server.releaseRecords();
            server.holdRecords();
        } else {
            server.releaseAnswers(kUseDevice);
            server.holdAnswers(kUseDevice, sim::SimulatedServer::Late::Answer);
        }
    }
}

// A delay in milliseconds given on the command line; -1 when it is none.
long milliseconds(const char* text) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // "250" gives 250, while "250ms" stops at the "m" and gives -1. A number too large for a long
    // is clamped by strtol and fails the upper limit of ten minutes.
    return *end != '\0' || ms < 0 || ms > 600000 ? -1 : ms;
}

}  // namespace

// Reads the options, blocks the stop signals, furnishes the server with its devices and page,
// starts it and then sleeps until a signal arrives. Returns 0 after a normal stop or --help, 1
// when the server cannot listen and 2 for a bad option or an unreadable page.
int main(int argc, char** argv) {
    sim::SimulatedServer server;
    // Starts from the server's own defaults, so an option that is not given keeps its default
    // value.
    sim::SimulatedServer::Options options = server.options();
    options.remoteAdmin = 1;  // its page is served below
    bool hubs = false;
    std::optional<std::chrono::milliseconds> answerLate, recordLate;
    std::string password;
    std::string pagePath;
    // Optional, so that a text given as empty still replaces the device's default, while one not
    // given leaves it alone.
    std::optional<std::string> vendor, product, deviceSerial;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--hubs") {
            hubs = true;
        } else if ((arg == "--name" || arg == "--serial") && i + 1 < argc) {
            (arg == "--name" ? options.name : options.serial) = argv[++i];
        } else if (arg == "--host" && i + 1 < argc) {
            options.hostname = argv[++i];
        } else if (arg == "--vendor" && i + 1 < argc) {
            vendor = argv[++i];
        } else if (arg == "--product" && i + 1 < argc) {
            product = argv[++i];
        } else if (arg == "--device-serial" && i + 1 < argc) {
            deviceSerial = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // Port 0 is refused here; to get a free port, the option is left out.
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "orvsimserver: not a port: %s\n", argv[i]);
                return 2;
            }
            options.bindPort = static_cast<uint16_t>(port);
        } else if (arg == "--password" && i + 1 < argc && argv[i + 1][0] != '\0') {
            // An empty password never gets here but ends in the error branch, so an empty string
            // can stand for "no password" below.
            password = argv[++i];
        } else if (arg == "--page" && i + 1 < argc) {
            pagePath = argv[++i];
        } else if ((arg == "--use-answer-late" || arg == "--record-late") && i + 1 < argc) {
            const long ms = milliseconds(argv[++i]);
            if (ms < 0) {
                std::fprintf(stderr, "orvsimserver: not a delay in milliseconds (0 to 600000): %s\n", argv[i]);
                return 2;
            }
            (arg == "--use-answer-late" ? answerLate : recordLate) = std::chrono::milliseconds(ms);
        } else {
            // An option that lacks its value fails the `i + 1 < argc` test of its own branch and
            // ends up here as well.
            std::fprintf(stderr, "orvsimserver: unknown option or missing value: %s\n\n%s", argv[i], kUsage);
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask, so this comes before any thread is started here. Were the
    // signals left unblocked, their default action could end the process before sigwait receives
    // them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeUsbDevice model;
    options.releaseDevicesOfClosedSession = true;
    server.setOptions(options);
    answerControlWith(server, model);
    // 0x10001 is the 65537 of the usage text. The ids and the descriptors come from the same
    // model, so what the device list says agrees with what the device itself answers.
    sim::SimulatedServer::Device device = sim::SimulatedServer::Device::make(0x10001, model.idVendor, model.idProduct);
    device.descriptors = model.descriptorBlock();
    if (!password.empty()) device.passwordDigest = md5Hex(password);
    if (vendor) device.vendor = *vendor;
    if (product) device.product = *product;
    if (deviceSerial) device.serial = *deviceSerial;
    server.addDevice(device);
    if (hubs) addHubAndItsDevices(server);
    std::ifstream pageFile(pagePath.empty() ? ORV_ADMIN_PAGE : pagePath.c_str(), std::ios::binary);
    if (!pageFile) {
        std::fprintf(stderr, "orvsimserver: cannot read %s\n", pagePath.c_str());
        return 2;
    }
    std::vector<uint8_t> page{std::istreambuf_iterator<char>(pageFile), std::istreambuf_iterator<char>()};
    // A page from --page is plain text and is enciphered here with the same password and
    // initialization vector that are passed to the page server below. The default page is passed
    // on as read.
    if (!pagePath.empty()) page = sim::SimulatedAdminPages::cipher(admin::kCipherIv, ORV_ADMIN_PAGE_PASSWORD, page, true);
    sim::SimulatedAdminPages pages(server, std::move(page), ORV_ADMIN_PAGE_PASSWORD, admin::kCipherIv);
    // Gives fixed answers to the page's commands. A call to rfind with position 0 tests for a
    // prefix, so "df -k" matches whatever arguments follow, while the uci command must match
    // exactly. Any other command gets "ok".
    pages.onCommand([](const sim::SimulatedAdminPages::Command& c) -> std::string {
        // Only the first 200 characters are printed, which keeps a long command from flooding the
        // terminal; the comparisons below use the whole command.
        std::printf("page command: %s\n", c.command.substr(0, 200).c_str());
        std::fflush(stdout);
        if (c.command == "uci get wireless.radio0.ssid") return "HomeNet\n";
        if (c.command.rfind("df -k", 0) == 0) return "3000000\n";
        if (c.command.rfind("iwinfo", 0) == 0) return "HomeNet\nOffice\nGuest\n";
        if (c.command.rfind("hexdump", 0) == 0) return "6c6f67206c696e650a";
        return "ok";
    });
    if (!server.start()) {
        std::fprintf(stderr, "orvsimserver: cannot listen on 127.0.0.1:%u: %s\n", unsigned{options.bindPort},
                     std::strerror(errno));
        return 1;
    }
    // Asks the server for its port, since the one in `options` is not the real one when the kernel
    // chose it.
    std::printf("simulated server \"%s\" listening on 127.0.0.1:%u\n", options.name.c_str(), server.port());
    std::printf("administration page password: %s\n", ORV_ADMIN_PAGE_PASSWORD);
    // Standard output is buffered when it goes to a pipe or a file; without the flush, a script
    // waiting for the port would not see it while the program runs.
    std::fflush(stdout);
    std::atomic<bool> stopping{false};
    std::vector<std::thread> late;
    if (answerLate) {
        // The hold is in place before its thread starts, so the thread finds the state that it
        // restores after each release. Both delays can be active at once, each with its own
        // thread.
        server.holdAnswers(25, sim::SimulatedServer::Late::Answer);
        late.emplace_back(releaseLate, std::ref(server), false, *answerLate, std::cref(stopping));
    }
    if (recordLate) {
        server.holdRecords();
        late.emplace_back(releaseLate, std::ref(server), true, *recordLate, std::cref(stopping));
    }
    int signal = 0;
    // Takes the pending signal without a handler, so the shutdown below is ordinary code and may
    // join threads.
    sigwait(&stopSignals, &signal);
    stopping = true;
    // The threads use `server` and `stopping` by reference, so they must end before the server is
    // stopped and these locals go away. They check the flag between rounds, so a join lasts until
    // the current delay is over.
    for (std::thread& t : late) t.join();
    server.stop();
    return 0;
}
