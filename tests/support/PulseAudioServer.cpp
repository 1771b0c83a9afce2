/*
 * Runs a private PulseAudio daemon with null sinks and measures whether sound played into a sink
 * arrives at a source. The constructor spawns the daemon and polls for its socket, leaving either
 * isReady set or a reason in why. Playing and recording go through pacat child processes, each
 * held by a Tool that owns its process and our end of a socket pair. peakWhilePlaying joins the
 * two: one thread feeds a tone to a player while the caller's thread reads from a recorder.
 */
#include "PulseAudioServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;


// 10 ms blocks of a stereo 440 Hz sine.
std::vector<int16_t> toneBlock(int amplitude, uint64_t& phase) {
    // A hundredth of a second of frames, two samples each: a rate of 48000 would give 480 frames,
    // or 960 samples.
    std::vector<int16_t> block(PulseAudioServer::kRate / 100 * 2);
    for (std::size_t i = 0; i < block.size(); i += 2) {
        // The caller keeps phase between blocks, so the sine runs on without a jump where one
        // block meets the next.
        const double t = double(phase++) / PulseAudioServer::kRate;
        block[i] = block[i + 1] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * t));
    }
    return block;
}

}  // namespace

PulseAudioServer::PulseAudioServer(const std::vector<std::string>& captureSerials) {
    if (dir.path.empty()) {
        why = "no temporary folder";
        return;
    }
    socketPath = dir.file("native");
    std::vector<std::string> args = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--system=no", "--log-target=stderr",
                                     // Loaded first: the default output.
                                     "-L", "module-null-sink sink_name=speakers"};
    for (const std::string& serial : captureSerials) {
        args.push_back("-L");
        args.push_back("module-null-sink sink_name=" + captureSink(serial));
    }
    // Last, so that its socket appears once the sinks are there.
    args.push_back("-L");
    // With auth-anonymous=1 clients need not present an authentication cookie.
    args.push_back("module-native-protocol-unix socket=" + socketPath + " auth-anonymous=1");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Its own runtime folder and home, so it shares nothing with another
    // server on the machine; its log in the folder.
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + dir.path, "HOME=" + dir.path,
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of descriptor 1, because it copies that descriptor so that
    // standard error lands in the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid = -1;
        // posix_spawn returns the error number itself, so strerror takes that value and not errno.
        why = std::string("pulseaudio could not be started: ") + strerror(spawned);
        return;
    }
    // Ready once its socket is there.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG only looks whether the daemon has ended. If it has, this call reaps it, and pid
        // must be cleared so that the destructor does not signal a number the system may have
        // given to another process.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            why = "pulseaudio ended at once; see its log";
            return;
        }
        struct stat info {};
        if (stat(socketPath.c_str(), &info) == 0) {
            isReady = true;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    // pid is kept here, since the daemon still runs and the destructor has to end it.
    why = "pulseaudio took no client within 10 s";
}

PulseAudioServer::~PulseAudioServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Allows 250 waits of 20 ms, about 5 s, for an orderly end before SIGKILL. Both ways out reap
    // the daemon, so no zombie is left.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Changes the environment of the whole process, so it has to come before the client library
// connects; the setting is not undone by the destructor.
void PulseAudioServer::useInThisProcess() const { setenv("PULSE_SERVER", address().c_str(), 1); }

PulseAudioServer::Tool::~Tool() {
    // Closing our end first gives a player the end of its input; the signal then ends either kind
    // of tool, and waitpid blocks until it is gone.
    if (fd >= 0) close(fd);
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

namespace {

// Runs pacat against `server` with one end of a socket pair as its standard
// input (playing) or output (recording). (A socket, not a pipe: a write after
// the tool has gone fails instead of raising SIGPIPE.)
std::unique_ptr<PulseAudioServer::Tool> startPacat(const std::string& server, bool playing, const std::string& device,
                                                   int latencyMs) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    const int childEnd = ends[0];
    const int ourEnd = ends[1];
    std::vector<std::string> args = {"/usr/bin/pacat", playing ? "--playback" : "--record", "--raw",
                                     "--format=s16le", "--channels=2",
                                     "--rate=" + std::to_string(PulseAudioServer::kRate),
                                     "--latency-msec=" + std::to_string(latencyMs), "--device=" + device,
                                     "--server=" + server};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 survives exec, while both original ends close there through
    // SOCK_CLOEXEC. The tool therefore never holds our end open.
    posix_spawn_file_actions_adddup2(&actions, childEnd, playing ? 0 : 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto tool = std::make_unique<PulseAudioServer::Tool>();
    const int spawned = posix_spawn(&tool->pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close our process would keep the tool's end open, and a read on a recorder that
    // has ended would wait instead of returning 0.
    close(childEnd);
    if (spawned != 0) {
        close(ourEnd);
        return nullptr;
    }
    tool->fd = ourEnd;
    return tool;
}

}  // namespace

std::unique_ptr<PulseAudioServer::Tool> PulseAudioServer::play(const std::string& sink, int latencyMs) const {
    return startPacat(address(), true, sink, latencyMs);
}

std::unique_ptr<PulseAudioServer::Tool> PulseAudioServer::record(const std::string& source, int latencyMs) const {
    return startPacat(address(), false, source, latencyMs);
}

int PulseAudioServer::peakWhilePlaying(const std::string& sink, const std::string& source,
                                       std::chrono::milliseconds duration, int amplitude, int enough) const {
    // The recorder is started before the player. If just one of them starts, returning -1 destroys
    // its Tool, which ends the process.
    const std::unique_ptr<Tool> recorder = record(source);
    const std::unique_ptr<Tool> player = play(sink);
    if (!recorder || !player) return -1;
    std::atomic<bool> stop{false};
    std::thread playing([&] {
        uint64_t phase = 0;
        while (!stop) {
            const std::vector<int16_t> block = toneBlock(amplitude, phase);
            const std::size_t bytes = block.size() * sizeof(int16_t);
            // Written whole: the tool takes it in real time.
            if (send(player->fd, block.data(), bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(bytes)) break;
        }
    });
    int peak = 0;
    int16_t samples[2048];
    // The window starts with the first sound the recorder delivers (a new
    // stream may take a moment to get going).
    std::optional<std::chrono::steady_clock::time_point> end;
    // No deadline applies until the first data arrives, and later it is checked only between
    // reads, which block. A positive enough ends the loop early: with enough at 4000, the first
    // read holding a sample of 4000 or more is the last. Zero or less means the full duration is
    // measured.
    while ((!end || std::chrono::steady_clock::now() < *end) && (enough <= 0 || peak < enough)) {
        const ssize_t got = read(recorder->fd, samples, sizeof samples);
        // A recorder that ends or fails makes the result -1, which sets it apart from silence,
        // whose peak is 0.
        if (got <= 0) {
            peak = -1;
            break;
        }
        if (!end) end = std::chrono::steady_clock::now() + duration;
        // Widening to int before abs matters for -32768, whose absolute value 32768 does not fit
        // in 16 bits.
        for (ssize_t i = 0; i < got / 2; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    }
    // The flag stops a thread that is between writes, and the signal below frees one blocked in
    // send, so both must come before the join. The player is reaped only when its Tool is
    // destroyed, so its pid stays valid until then.
    stop = true;
    // The player's socket closes, so a write waiting for room returns.
    kill(player->pid, SIGTERM);
    // The thread refers to stop, player and amplitude by reference, so it must have finished
    // before this function returns.
    playing.join();
    return peak;
}
