/*
 * Copies captured sound from one PulseAudio source to the default sink, inside libpulse's own
 * threaded loop. A start runs on a routine thread: it connects a context, picks the source by
 * serial, connects both streams, and then leaves all copying to the capture stream's read
 * callback. The starting thread and the loop thread share the Duplex under the loop's lock, and
 * state callbacks and a timer wake the start whenever it waits. audioLock keeps a start and a stop
 * from overlapping, and the closing flag makes a waiting start give up early.
 */
#include "KVMAudio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <wx/log.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "PulseAudioSession.h"

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * 2;  // signed 16-bit
// How often a waiting start is woken without any news from the server, and so roughly how late it
// may notice closing or the deadline.
constexpr pa_usec_t kTick = 50 * PA_USEC_PER_MSEC;

// Bytes of whole sample frames for a duration, never less than one frame. At 48000 Hz, 10 ms is
// 480 frames or 1920 bytes, and 50 ms is 2400 frames or 9600 bytes. The product is taken in 64
// bits before the division.
uint32_t bytesFor(std::chrono::milliseconds duration, uint32_t rate) {
    const uint64_t frames = uint64_t(rate) * uint64_t(duration.count()) / 1000;
    return static_cast<uint32_t>(std::max<uint64_t>(frames, 1) * kFrameBytes);
}

std::string utf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

struct Source {
    std::string name;
    uint32_t rate = 0;
};

}  // namespace

// One open pair of streams: the adapter's source into the default sink.
class KVMAudio::Duplex {
public:
    // Connects to the sound server, finds the source of `serial` and starts
    // the streams; null, with the reason logged, when any step fails.
    static std::unique_ptr<Duplex> open(const std::string& serial, const std::atomic<bool>& closing);
    ~Duplex();

private:
    explicit Duplex(const std::atomic<bool>& closing) : closing(closing) {}

    // Under the loop's lock: waits until `done`, the server wait is over or
    // the owner is closing; true when done.
    bool waitUntil(const std::function<bool()>& done);
    // Call with the loop's lock held, and before unlocking on a failure path, since the code
    // belongs to the context and later calls can change it.
    int error() const { return context ? pa_context_errno(context) : PA_ERR_INTERNAL; }
    bool findSource(const std::string& serial, Source* source, bool* failed);
    bool startStreams(const Source& source);

    // These run on the loop's thread, where libpulse already holds the loop's lock, so they must
    // not take it or wait on the loop.
    static void onContextState(pa_context*, void* self);
    static void onStreamState(pa_stream*, void* self);
    static void onTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self);
    static void onCaptured(pa_stream* stream, size_t, void* self);

    // Refers to the flag in the owning KVMAudio, which therefore has to outlive this object.
    const std::atomic<bool>& closing;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* tick = nullptr;
    // One point in time for the whole start: connecting, listing the sources and starting the
    // streams share a single allowance of kServerWait.
    pa_usec_t deadline = 0;
    pa_stream* capture = nullptr;
    pa_stream* playback = nullptr;
};

void KVMAudio::Duplex::onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Duplex*>(self)->loop, 0);
}

void KVMAudio::Duplex::onStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Duplex*>(self)->loop, 0);
}

void KVMAudio::Duplex::onTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
    auto* duplex = static_cast<Duplex*>(self);
    // Wakes the waiting start so it can look at the time and at closing.
    pa_threaded_mainloop_signal(duplex->loop, 0);
    // A time event fires once, so it is armed again each time; without this a silent server would
    // leave waitUntil asleep past its deadline.
    pa_context_rttime_restart(duplex->context, event, pa_rtclock_now() + kTick);
}

// Drains every readable block on the loop's thread. Blocks that arrive before the playback stream
// is ready are discarded too, so no backlog builds up during the start.
void KVMAudio::Duplex::onCaptured(pa_stream* stream, size_t, void* self) {
    auto* duplex = static_cast<Duplex*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) return;
        // data is null for a hole in the capture: nothing to play.
        if (data && duplex->playback && pa_stream_get_state(duplex->playback) == PA_STREAM_READY) {
            // size_t(-1) is libpulse's error value and counts as no room. The result is rounded
            // down to whole 4-byte frames, so the left and right samples stay paired: with 1920
            // bytes captured and 1003 writable, 1000 are written.
            const size_t writable = pa_stream_writable_size(duplex->playback);
            // What does not fit is dropped: queueing it would only add delay.
            const size_t bytes = std::min(length, writable == size_t(-1) ? 0 : writable) / kFrameBytes * kFrameBytes;
            if (bytes > 0) pa_stream_write(duplex->playback, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
        }
        // Peeking does not consume the block. It has to be dropped even when it was a hole or was
        // not played, or the next pass would see the same one again.
        pa_stream_drop(stream);
    }
}

// The wait gives up the loop's lock while asleep and holds it again on return, which lets the
// callbacks run. A wake-up may come from the timer or an unrelated state change, so the condition
// is tested anew each time. A condition that already holds wins over an expired deadline.
bool KVMAudio::Duplex::waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (closing.load() || pa_rtclock_now() > deadline) return false;
        pa_threaded_mainloop_wait(loop);
    }
    return true;
}

std::unique_ptr<KVMAudio::Duplex> KVMAudio::Duplex::open(const std::string& serial, const std::atomic<bool>& closing) {
    // From here each early return destroys the object, and its destructor cleans up whatever
    // exists so far. The loop's lock must be released before such a return, because the destructor
    // stops the loop.
    std::unique_ptr<Duplex> d(new Duplex(closing));
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop) {
        wxLogError("Error %d initializing sound context, %s", PA_ERR_INTERNAL, pa_strerror(PA_ERR_INTERNAL));
        return nullptr;
    }
    pa_threaded_mainloop_lock(d->loop);
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->loop), "Orvane Client");
    if (!d->context) {
        pa_threaded_mainloop_unlock(d->loop);
        wxLogError("Error %d initializing sound context, %s", PA_ERR_INTERNAL, pa_strerror(PA_ERR_INTERNAL));
        return nullptr;
    }
    pa_context_set_state_callback(d->context, &Duplex::onContextState, d.get());
    d->deadline = pa_rtclock_now() + pa_usec_t(KVMAudio::kServerWait.count()) * PA_USEC_PER_SEC;
    // Never a sound server of our own: the client may run as root.
    bool ready = pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                 pa_threaded_mainloop_start(d->loop) >= 0;
    if (ready) {
        d->tick = pa_context_rttime_new(d->context, pa_rtclock_now() + kTick, &Duplex::onTick, d.get());
        // A failed or terminated context also ends the wait, so a refused connection is reported
        // at once instead of after the full deadline. That is why the state is checked again
        // afterwards.
        ready = d->waitUntil([&] {
            const pa_context_state_t state = pa_context_get_state(d->context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(d->context) == PA_CONTEXT_READY;
    }
    if (!ready) {
        const int code = d->error();
        pa_threaded_mainloop_unlock(d->loop);
        wxLogError("Error %d initializing sound context, %s", code, pa_strerror(code));
        return nullptr;
    }

    Source source;
    bool failed = false;
    const bool found = d->findSource(serial, &source, &failed);
    if (failed) {
        const int code = d->error();
        pa_threaded_mainloop_unlock(d->loop);
        wxLogError("Error %d retrieving sound devices, %s", code, pa_strerror(code));
        return nullptr;
    }
    if (!found) {
        pa_threaded_mainloop_unlock(d->loop);
        wxLogError("Error, did not find any associated sound device!");
        return nullptr;
    }
    const bool started = d->startStreams(source);
    // Set up: nothing waits any more.
    if (d->tick) pa_threaded_mainloop_get_api(d->loop)->time_free(d->tick);
    // Cleared so that the destructor does not free the event a second time.
    d->tick = nullptr;
    pa_threaded_mainloop_unlock(d->loop);
    if (!started) return nullptr;
    wxLogMessage("Playing the sound of %s on the default output", wxString::FromUTF8(source.name));
    return d;
}

// Two kinds of false: with *failed set, the list could not be obtained or the wait was cut short;
// with it left alone, the list was complete but no name contains the serial.
bool KVMAudio::Duplex::findSource(const std::string& serial, Source* source, bool* failed) {
    struct Listing {
        std::vector<Source> sources;
        bool done = false;
        bool failed = false;
        pa_threaded_mainloop* loop;
    } listing;
    listing.loop = loop;
    pa_operation* operation = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            // eol is 0 for an entry, positive at the end of the list and negative on an error. The
            // info is only valid during the call, so name and rate are copied.
            if (eol < 0) l->failed = true;
            if (eol != 0) {
                l->done = true;
                pa_threaded_mainloop_signal(l->loop, 0);
                return;
            }
            if (info && info->name) l->sources.push_back({info->name, info->sample_spec.rate});
        },
        &listing);
    if (!operation) {
        *failed = true;
        return false;
    }
    const bool listed = waitUntil([&] { return listing.done; });
    // The callback writes into listing on this stack frame. Cancelling under the lock makes sure
    // it is not called after the function has returned.
    if (!listed) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!listed || listing.failed) {
        *failed = true;
        return false;
    }
    // The sources in the server's order; the first that names the device wins.
    for (const Source& s : listing.sources) {
        if (s.name.find(serial) == std::string::npos) continue;
        *source = s;
        return true;
    }
    return false;
}

bool KVMAudio::Duplex::startStreams(const Source& source) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.channels = kChannels;
    // Both streams use the source's rate, so a captured block can be written to the output
    // unchanged; 48000 stands in when the source reports 0.
    spec.rate = source.rate ? source.rate : 48000;
    capture = pa_stream_new(context, "KVM capture", &spec, nullptr);
    playback = pa_stream_new(context, "KVM playback", &spec, nullptr);
    if (!capture || !playback) {
        const int code = error();
        wxLogMessage("Error %d initializing sound, %s", code, pa_strerror(code));
        return false;
    }
    pa_stream_set_state_callback(capture, &Duplex::onStreamState, this);
    pa_stream_set_state_callback(playback, &Duplex::onStreamState, this);
    pa_stream_set_read_callback(capture, &Duplex::onCaptured, this);

    pa_buffer_attr captureBuffer{};
    captureBuffer.maxlength = uint32_t(-1);
    // All ones leaves a field to the server. These three matter only for playback, as fragsize
    // does only for recording.
    captureBuffer.tlength = captureBuffer.prebuf = captureBuffer.minreq = uint32_t(-1);
    captureBuffer.fragsize = bytesFor(KVMAudio::kCaptureFragment, spec.rate);
    pa_buffer_attr playbackBuffer{};
    playbackBuffer.maxlength = uint32_t(-1);
    playbackBuffer.tlength = bytesFor(KVMAudio::kPlaybackTarget, spec.rate);
    playbackBuffer.prebuf = uint32_t(-1);
    playbackBuffer.minreq = uint32_t(-1);
    playbackBuffer.fragsize = uint32_t(-1);

    // The buffer sizes asked for are the whole delay of each stream.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(playback, nullptr, &playbackBuffer, flags, nullptr, nullptr) < 0 ||
        pa_stream_connect_record(capture, source.name.c_str(), &captureBuffer, flags) < 0) {
        const int code = error();
        wxLogMessage("Error %d initializing sound, %s", code, pa_strerror(code));
        return false;
    }
    // Ends when both streams are ready or as soon as either has failed, hence the second look at
    // both states below.
    const bool ready = waitUntil([&] {
        const pa_stream_state_t c = pa_stream_get_state(capture), p = pa_stream_get_state(playback);
        return (c == PA_STREAM_READY && p == PA_STREAM_READY) || !PA_STREAM_IS_GOOD(c) || !PA_STREAM_IS_GOOD(p);
    });
    if (!ready || pa_stream_get_state(capture) != PA_STREAM_READY || pa_stream_get_state(playback) != PA_STREAM_READY) {
        const int code = error();
        wxLogError("Error %d starting sound, %s", code, pa_strerror(code));
        return false;
    }
    return true;
}

// Also cleans up after a start that failed halfway, so each member may still be null. Callbacks
// are removed before disconnecting, so that the teardown's own state changes do not call back into
// this object.
KVMAudio::Duplex::~Duplex() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    for (pa_stream** stream : {&capture, &playback}) {
        if (!*stream) continue;
        pa_stream_set_read_callback(*stream, nullptr, nullptr);
        pa_stream_set_state_callback(*stream, nullptr, nullptr);
        pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = nullptr;
    }
    if (context) {
        if (tick) pa_threaded_mainloop_get_api(loop)->time_free(tick);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    // Stopping waits for the loop's thread to finish, and that thread needs the lock to do so;
    // stopping with the lock held would deadlock.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// --- KVMAudio ---------------------------------------------------------------------------------

KVMAudio::KVMAudio() {
    // The environment is changed here, on the main thread, before any thread
    // of this object could read it.
    kvmaudio::findPulseAudioSession();
}

// The order matters. Setting closing first lets a waiting start give up within about a tick
// instead of up to five seconds. Joining comes next, so that a start which still succeeded has
// stored its streams before stopAudio() closes them.
KVMAudio::~KVMAudio() {
    closing = true;
    routines.joinAll();
    stopAudio();
}

void KVMAudio::startAudioThread(const OsDeviceBoundEventPayload& sound) {
    routines.start([this, sound] { startAudioThreadRoutine(sound); });
}

void KVMAudio::stopAudioThread() {
    // A stop has to wait for audioLock while a start is in progress, so it gets a thread to keep
    // the caller from blocking.
    routines.start([this] { stopAudio(); });
}

void KVMAudio::startAudioThreadRoutine(const OsDeviceBoundEventPayload& sound) {
    std::lock_guard<std::mutex> lock(audioLock);
    // A start while sound is playing changes nothing, even for another device; the current sound
    // has to be stopped first.
    if (running.load() || closing.load()) return;
    if (!sound.osDevicePath.Contains("/card")) {
        wxLogMessage("Error could not match %s", sound.osDevicePath);
        return;
    }
    // Every source name contains the empty text: without a serial the first
    // source (a microphone, say) would be played.
    if (sound.deviceSerial.empty()) {
        wxLogError("The sound device %s has no serial; no sound source is matched to it", sound.osDevicePath);
        return;
    }
    duplex = Duplex::open(utf8(sound.deviceSerial), closing);
    running = duplex != nullptr;
}

void KVMAudio::stopAudio() {
    std::lock_guard<std::mutex> lock(audioLock);
    if (!running.load()) return;
    // Returns only after the loop's thread has ended, so no callback is running once running turns
    // false.
    duplex.reset();
    running = false;
}
