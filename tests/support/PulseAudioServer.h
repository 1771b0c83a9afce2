#pragma once
// A user-mode PulseAudio server of the test's own (Debian's pulseaudio), in
// a runtime folder of its own, so tests may run side by side: a null sink
// "speakers" (the default output) and a null sink "cap_<serial>" per given
// serial, whose monitor source "cap_<serial>.monitor" stands in for the
// sound source of a video-capture adapter with that serial. Sound played
// into "cap_<serial>" comes out of that source; what the client plays on the
// default output can be recorded from "speakers.monitor".
//
// Sound is played and recorded by Debian's pacat (pulseaudio-utils) in
// processes of their own, not through the client's code.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

class PulseAudioServer {
public:
    explicit PulseAudioServer(const std::vector<std::string>& captureSerials);
    // Ends the server (by its pid) and removes its folder.
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Whether it runs and takes clients; why not, when it does not.
    bool ready() const { return isReady; }
    const std::string& failure() const { return why; }
    // The address libpulse takes in PULSE_SERVER.
    std::string address() const { return "unix:" + socketPath; }
    // Points this process's libpulse at this server (PULSE_SERVER). Main
    // thread, before any thread that reads the environment.
    void useInThisProcess() const;

    static constexpr unsigned kRate = 44100;
    static std::string captureSink(const std::string& serial) { return "cap_" + serial; }

    // A pacat process playing into a sink (what is written to `fd` is raw
    // signed 16-bit stereo at kRate) or recording a source (read it from
    // `fd`). Ended when the object goes.
    struct Tool {
        ~Tool();
        pid_t pid = -1;
        int fd = -1;
    };
    std::unique_ptr<Tool> play(const std::string& sink, int latencyMs = 20) const;
    std::unique_ptr<Tool> record(const std::string& source, int latencyMs = 10) const;

    // Plays a 440 Hz tone of `amplitude` into `sink` while recording `source`
    // for `duration`; the loudest sample recorded (-1 when a stream failed).
    // With `enough` above 0 the recording ends as soon as a sample reaches it.
    int peakWhilePlaying(const std::string& sink, const std::string& source, std::chrono::milliseconds duration,
                         int amplitude = 8000, int enough = 0) const;

private:
    TempDir dir{"orv-pulse"};
    std::string socketPath;
    pid_t pid = -1;
    bool isReady = false;
    std::string why;
};
