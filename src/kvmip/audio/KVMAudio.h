#pragma once
// The sound of a KVM target. The video-capture adapter is also a sound
// device; a viewer plays what it captures on the local default output: a
// capture stream from the adapter's PulseAudio source (the first source whose
// name contains the device's serial) and a playback stream to the default
// sink, both signed 16-bit stereo at the source's own rate, with every
// captured block written straight to the output. Small buffers on both sides
// keep the added delay at a few tens of milliseconds; should the output fall
// behind, captured sound is dropped rather than queued.
//
// Starting and stopping run under one lock, so a start and a stop that race
// end in whichever came last. Starts (and stops asked for from the bus) run
// on threads of the object's own, which it joins before it goes; their
// waits on the sound server are bounded. PulseAudio's own thread does the
// copying and touches nothing else.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "EventPayloads.h"
#include "RoutineThreads.h"

class KVMAudio {
public:
    // Main thread: points the process at the sound server first, unless
    // that was done already (the program does it as its window starts).
    KVMAudio();
    // Waits for its start and stop threads, then stops the sound.
    ~KVMAudio();
    KVMAudio(const KVMAudio&) = delete;
    KVMAudio& operator=(const KVMAudio&) = delete;

    // Starts the sound of `sound` (the adapter's sound device) on a thread
    // of its own and returns at once. Failures are logged.
    void startAudioThread(const OsDeviceBoundEventPayload& sound);
    // Stops the sound on a thread of its own and returns at once.
    void stopAudioThread();
    // Stops the sound; nothing when none plays.
    void stopAudio();
    bool isRunning() const { return running.load(); }

    // The buffer sizes asked of the sound server.
    static constexpr std::chrono::milliseconds kCaptureFragment{10};
    static constexpr std::chrono::milliseconds kPlaybackTarget{50};
    // The longest a start waits for the sound server.
    static constexpr std::chrono::seconds kServerWait{5};

private:
    class Duplex;

    void startAudioThreadRoutine(const OsDeviceBoundEventPayload& sound);

    std::mutex audioLock;  // held by a start and a stop for their whole run
    std::unique_ptr<Duplex> duplex;
    std::atomic<bool> running{false};
    std::atomic<bool> closing{false};  // cuts a start's waits short
    RoutineThreads routines;
};
