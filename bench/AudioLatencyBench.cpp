// The delay the KVM viewer's sound path adds: clicks are played into a
// capture adapter's stand-in source (a null sink of a PulseAudio server of
// the benchmark's own) and recorded twice, straight from that source (the
// baseline) and from the default output after the client's copy (KVMAudio).
// Both recordings go through the same kind of stream, so what they take
// themselves cancels out; the difference of the arrival times is what the
// client adds. Prints each click's figure and the median.
//
//   bench_kvm_audio [clicks]

#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "KVMAudio.h"
#include "PulseAudioServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kThreshold = 12000;
constexpr auto kClickSpacing = 400ms;

// Reads a recording and notes when each click (a sample above the threshold
// after at least 100 ms of quiet) arrived: the time its block was read, less
// the samples that came after it in the block.
void listen(int fd, std::atomic<bool>& stop, std::vector<Clock::time_point>& clicks, std::mutex& mutex) {
    int16_t samples[512];
    Clock::time_point lastLoud{};
    while (!stop) {
        const ssize_t got = read(fd, samples, sizeof samples);
        const Clock::time_point now = Clock::now();
        if (got <= 0) return;
        const std::size_t count = static_cast<std::size_t>(got) / sizeof(int16_t);
        for (std::size_t i = 0; i < count; i += 2) {
            if (std::abs(int(samples[i])) < kThreshold) continue;
            const auto after = std::chrono::microseconds((count - i) / 2 * 1000000 / PulseAudioServer::kRate);
            const Clock::time_point at = now - after;
            if (at - lastLoud > 100ms) {
                std::lock_guard<std::mutex> lock(mutex);
                clicks.push_back(at);
            }
            lastLoud = at;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int clickCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    wxInitializer toolkit;
    PulseAudioServer server({"BENCH"});
    if (!server.ready()) {
        std::fprintf(stderr, "no sound server: %s\n", server.failure().c_str());
        return 1;
    }
    server.useInThisProcess();

    KVMAudio audio;
    audio.startAudioThread(OsDeviceBoundEventPayload(1, 1, 0, 3, "BENCH", "sound/card9/pcmC9D0c", "S", 0, {}, 0, 0));
    const auto until = Clock::now() + 10s;
    while (!audio.isRunning() && Clock::now() < until) std::this_thread::sleep_for(10ms);
    if (!audio.isRunning()) {
        std::fprintf(stderr, "the client's sound did not start\n");
        return 1;
    }

    const auto direct = server.record("cap_BENCH.monitor", 5);
    const auto copied = server.record("speakers.monitor", 5);
    const auto player = server.play("cap_BENCH", 10);
    if (!direct || !copied || !player) return 1;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Clock::time_point> baseline, through;
    std::thread a([&] { listen(direct->fd, stop, baseline, mutex); });
    std::thread b([&] { listen(copied->fd, stop, through, mutex); });

    // Quiet, then a 5 ms click every 400 ms, written in real time.
    const std::size_t block = PulseAudioServer::kRate / 200;  // 5 ms
    std::vector<int16_t> quiet(block * 2, 0), click(block * 2, 20000);
    const auto blocks = static_cast<int>(kClickSpacing / 5ms);
    auto next = Clock::now();
    for (int i = 0; i < 400 / 5; ++i, next += 5ms) {  // 400 ms for the streams to settle
        send(player->fd, quiet.data(), quiet.size() * 2, MSG_NOSIGNAL);
        std::this_thread::sleep_until(next);
    }
    for (int c = 0; c < clickCount; ++c)
        for (int i = 0; i < blocks; ++i, next += 5ms) {
            const auto& data = i == 0 ? click : quiet;
            send(player->fd, data.data(), data.size() * 2, MSG_NOSIGNAL);
            std::this_thread::sleep_until(next);
        }
    std::this_thread::sleep_for(500ms);
    stop = true;
    kill(direct->pid, SIGTERM);
    kill(copied->pid, SIGTERM);
    a.join();
    b.join();

    std::lock_guard<std::mutex> lock(mutex);
    std::printf("KVM sound: %zu clicks heard straight from the source (baseline), %zu after the client's copy\n",
                baseline.size(), through.size());
    std::vector<double> added;
    for (const Clock::time_point& t : baseline) {
        // The copy of this click: the first arrival after it, within 300 ms.
        auto it = std::lower_bound(through.begin(), through.end(), t - 5ms);
        if (it == through.end() || *it - t > 300ms) continue;
        added.push_back(std::chrono::duration<double, std::milli>(*it - t).count());
    }
    if (added.empty()) {
        std::printf("no click came through\n");
        return 1;
    }
    for (double ms : added) std::printf("  %.1f ms\n", ms);
    std::sort(added.begin(), added.end());
    std::printf("added delay: median %.1f ms, least %.1f ms, most %.1f ms (asked for: %lld ms capture fragment, "
                "%lld ms playback target)\n",
                added[added.size() / 2], added.front(), added.back(),
                static_cast<long long>(KVMAudio::kCaptureFragment.count()),
                static_cast<long long>(KVMAudio::kPlaybackTarget.count()));
    return 0;
}
