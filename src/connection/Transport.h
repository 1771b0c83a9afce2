#pragma once
// The link to one USB server and the framing of messages on it.
//
// On the wire every message is preceded by an 8-byte prefix:
//   u32 compressedSize   (0: the body is the raw message)
//   u32 uncompressedSize (33 + payload length)
// followed by the body: one LZ4 block that decodes to uncompressedSize bytes,
// or the raw message. Messages larger than the compression limit are
// compressed when that makes them smaller and the link is slow enough for the
// bytes saved to outweigh the time spent; a link whose data has just failed
// to shrink pauses its attempts for a while (see sendMsg).
//
// The framing (sendMsg/readMsg) is the same for every kind of link and
// reaches the bytes only through the virtual operations, which TCPTransport
// (plain or TLS) and the rendezvous transport implement.

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <wx/object.h>
#include <wx/string.h>

#include "ConnectionState.h"
#include "Message.h"
#include "Result.h"

class Application;

// What a transport reads and writes of the connection that owns it. The
// connection derives from this, so the flags are its own fields; a transport
// without owner behaves as if they were all clear.
class TransportOwner {
public:
    virtual ~TransportOwner() = default;
    // How log records name the connection.
    virtual wxString logName() const { return wxString::Format("%u", unsigned{connectionId}); }

    uint16_t connectionId = 0;
    std::atomic<ConnectionState> state{ConnectionState::Created};
    std::atomic<bool> error{false};           // set on a refused send; never cleared
    std::atomic<bool> receiveStop{false};     // set by the close: reads give up
    std::atomic<bool> receiveEnded{false};    // the receive thread has ended
    std::atomic<bool> sendEnded{false};       // the send thread has ended
};

namespace framing {

inline constexpr uint32_t kPrefixSize = 8;

struct Prefix {
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
};

void writePrefix(uint8_t* out, Prefix prefix);
Prefix readPrefix(const uint8_t* in);

// Whether a prefix can start a frame: both sizes within the cap, and the
// message at least a header long; a failure says why not.
Result<> checkPrefix(Prefix prefix);

// Whether compressing a frame gets it to the peer sooner: the time the
// compression takes per byte against the link time it saves per byte.
// Rates in bytes per second, `ratio` compressed/original; an unknown link
// rate (0) counts as slow, as does a compression not measured yet.
bool compressionPays(double linkRate, double compressRate, double ratio);

// What the network stack has counted for a link since it opened: the bytes
// the peer acknowledged, the time the link had data of ours in flight or
// waiting to go ("busy", in the stack's coarse ticks), and the part of that
// time the peer's receive window held the data back.
struct LinkCounters {
    uint64_t bytesAcked = 0;
    uint64_t busyMicros = 0;
    uint64_t peerLimitedMicros = 0;
};

// The link's time per byte, from its counters: the busy time, less the
// time the peer held the data back, over the bytes it carried. Unlike the
// stack's own delivery rate it sees a link that only ever has one transfer
// in flight: the stack keeps the fastest burst such a link ever took (its
// samples count as limited by the application, and those only ever raise
// it), and a shaped or paced link passes its first bursts at memory speed.
// The stack counts busy time in ticks of a few milliseconds, so the measure
// is taken over windows that hold enough of them, or enough bytes that the
// link is fast beyond doubt.
class LinkPace {
public:
    static constexpr uint64_t kWindowMicros = 40000;
    static constexpr uint64_t kWindowBytes = 4u << 20;
    // Takes the counters as they are now: the seconds per byte of the
    // window this closes (0: no measurable time), or nothing while the
    // window is still open. Counters that go back start a new window.
    std::optional<double> update(const LinkCounters& now);
    // Starts a new window at these counters.
    void restart(const LinkCounters& now) { start = now; }

private:
    std::optional<LinkCounters> start;
};

// Whether compression pays on a link, judged from its pace (LinkPace) in
// windows sent one way and the other. A link's busy time is an upper bound
// on its cost per byte: with one transfer in flight it also holds each
// transfer's round trip, and the time the peer takes to acknowledge (a
// busy peer on the same machine acknowledges only when it reads). So where
// even the bound is below what compression saves, frames go as they are;
// otherwise both ways are measured and compression is kept while the link
// time it saves per byte of data outweighs its own time per byte. The way
// not in use is measured again now and then, less often while the verdict
// holds.
class CompressionJudge {
public:
    static constexpr unsigned kFirstRecheck = 8;   // windows before the other way is measured again
    static constexpr unsigned kLastRecheck = 64;   // the longest such stretch

    // A frame as it leaves: its bytes before and after compression.
    void sent(size_t frameBytes, size_t wireBytes) {
        dataSent += frameBytes;
        wireSent += wireBytes;
    }
    // The link's counters now, with the compression's measured speed
    // (bytes per second, 0 unknown) and ratio; closes a window when one is
    // due and may change the way frames go.
    void observe(const LinkCounters& now, double compressRate, double ratio);
    // Whether frames over the limit go compressed. A link without counters
    // always has them compressed (judged by their result alone); one with
    // counters is measured as it is first.
    bool compressing() const { return packing; }

private:
    void decide(double compressRate, double ratio);
    void set(bool compress);

    LinkPace pace;
    bool started = false;
    bool packing = true;
    bool restartWindow = false;  // the way changed: the next look starts a fresh window
    bool checking = false;       // measuring the other way for a recheck
    bool lastVerdict = true;
    unsigned recheck = kFirstRecheck;
    unsigned windowsThisWay = 0;
    std::optional<double> raw, packed;
    double dataSent = 0, wireSent = 0;
};

}  // namespace framing

// A host as the user may write it, "[::1]" for an IPv6 address, without
// the brackets, which name resolution does not take.
wxString unbracketedHost(const wxString& host);
// Whether two host texts name the same host as written: without regard to
// case or to the brackets around an IPv6 address.
bool isSameHost(const wxString& a, const wxString& b);

// What one read or write on a link did.
struct LinkIo {
    enum class Kind : uint8_t {
        Moved,   // `bytes` were read or written
        Ended,   // the stream ended: the peer closed it, or the link is closing
        Failed,  // the call failed with the errno `err` (EAGAIN: nothing yet, ask again)
    };
    Kind kind = Kind::Ended;
    size_t bytes = 0;
    int err = 0;

    static LinkIo moved(size_t n) { return {Kind::Moved, n, 0}; }
    static LinkIo ended() { return {Kind::Ended, 0, 0}; }
    static LinkIo failed(int error) { return {Kind::Failed, 0, error}; }
    // A system call's answer: bytes when positive, the end of the stream at
    // 0, else a failure with `error` (its errno, read right after it).
    static LinkIo ofCall(long result, int error) {
        return result > 0 ? moved(static_cast<size_t>(result)) : result == 0 ? ended() : failed(error);
    }

    bool again() const { return kind == Kind::Failed && err == EAGAIN; }
    bool operator==(const LinkIo&) const = default;
};

class Transport : public wxObject {
public:
    Transport(Application* app, const wxString& host, int port, bool secure);
    ~Transport() override;

    // --- Operations of a concrete link ---------------------------------------
    virtual wxString getName() = 0;
    // True while connect still has to be called before the link carries data.
    virtual bool needsConnect() = 0;
    // Opens the link; a failure carries a complete message for the log.
    virtual Result<> connect() = 0;
    // Ends the link; blocked reads and writes return.
    virtual void close() = 0;
    // TLS side: certificate text of the peer and release of the TLS state
    // (empty / nothing on plain links).
    virtual wxString getPeerCertificateInfo() = 0;
    virtual void freeSSL() = 0;
    // The last negative TLS library result; 0 on plain links.
    int getLastSSLError() const { return lastSSLError.load(); }
    // Reads at most n bytes.
    virtual LinkIo recv(void* buffer, int n) = 0;
    // The same over TLS; a closing transport has ended.
    virtual LinkIo recvSSL(void* buffer, int n) = 0;
    // Plain write of one buffer, as a gathered write of one part; `more` says
    // further data follows at once.
    LinkIo send(const void* buffer, int n, bool more) {
        const iovec part{const_cast<void*>(buffer), static_cast<size_t>(n)};
        return sendv(&part, 1, more);
    }
    // The network stack's counters of the link (see framing::LinkPace);
    // nothing where it has none (compression is then judged on its result
    // alone).
    virtual std::optional<framing::LinkCounters> linkCounters() { return std::nullopt; }
    // Plain gathered write of several buffers in one call (a frame's prefix and
    // body go out together without copying the body).
    virtual LinkIo sendv(const struct iovec* parts, int count, bool more) = 0;
    // TLS write; a closing transport has ended.
    virtual LinkIo sendSSL(const void* buffer, int n) = 0;
    // The peer's socket address; none while it is unknown.
    virtual std::optional<sockaddr_storage> peerAddress() = 0;

    // --- Framing ---------------------------------------------------------------
    // Writes one message as one frame. On success the message is freed (msg
    // becomes null); on failure msg is left to the caller and the failure
    // says why (logged already where the link itself failed).
    Result<> sendMsg(Message& msg, bool more);
    // Reads one frame: the message, or null when the link ended, failed or
    // carried a corrupt frame (logged).
    Message readMsg();
    // Why the last readMsg returned null; empty after one that succeeded.
    // Only the reading thread may call it.
    const wxString& lastReadFailure() const { return readFailure; }
    // Reads exactly n bytes: moved when all arrived; ended at the end of the
    // stream or when the owner stops receiving. `arrived`, when given, gets
    // how many bytes came before it returned.
    LinkIo readExactly(void* buffer, int n, int* arrived = nullptr);

    // The peer's IP address as text; empty when unknown.
    wxString getPeerIPAsString();

    // --- Data ----------------------------------------------------------------
    void setOwner(TransportOwner* o) { owner = o; }
    TransportOwner* getOwner() const { return owner; }
    const wxString& getHost() const { return host; }
    int getPort() const { return port; }
    bool isSecure() const { return secure; }
    int getCompressionLimit() const { return compressionLimit; }
    const uint8_t* getTransportId() const { return transportId; }
    Application* getApplication() const { return application; }
    // Releases the frame buffer (when the connection closes).
    void releaseCompressionBuffer();
    size_t compressionBufferCapacity() const { return frameCapacity; }
    // Compression attempts so far (send side; for tests and diagnostics).
    unsigned long compressionAttempts() const { return compressionTries; }
    // Most messages over the limit sent uncompressed after one that did not
    // shrink by a sixteenth, before the next attempt.
    static constexpr unsigned kMaxCompressionBackoff = 64;
    // On a link too fast for compression to pay, one message in this many is
    // still compressed, so that the measured cost and ratio follow the data.
    static constexpr unsigned kCompressionProbeInterval = 64;
    // The most plaintext one TLS record carries.
    static constexpr size_t kTlsRecordPayload = 16384;

protected:
    wxString host;
    int port;
    bool secure;
    Application* application;
    int compressionLimit;
    uint8_t transportId[16] = {};
    // Set by the concrete link's TLS reads and writes.
    std::atomic<int> lastSSLError{0};
    // A TLS read or write failed: what the session says ended it, for the
    // record of the failure (see TlsSession::lastFailure).
    void keepTlsFailure(const wxString& why);

private:
    // How far writing one frame got before it failed.
    struct WriteFailure {
        LinkIo io;           // the failing call's
        size_t written = 0;  // bytes of the frame accepted before it
    };
    using WriteResult = Result<void, WriteFailure>;
    bool ensureFrameCapacity(size_t n);
    // Repeats attempt(bytesDoneSoFar) until total bytes are written.
    template <class Attempt>
    WriteResult writeLoop(size_t total, Attempt attempt);
    WriteResult writeAll(const uint8_t* data, size_t n, bool more);
    WriteResult writeGathered(const uint8_t* prefix, const Message& msg, bool more);
    // The frame cannot be sent: logged and returned as the failure.
    Failure<> refuse(const wxString& why);
    // Logs a failed read or write and returns the text; `cutShort` says a
    // read ended after part of a frame had arrived.
    wxString logLinkFailure(bool receiving, bool body, const LinkIo& io, bool cutShort = false);

    TransportOwner* owner = nullptr;
    // Used by the send side alone: [prefix | LZ4 block], or [prefix | raw
    // message] on TLS links, so that a frame always leaves in one write.
    std::unique_ptr<uint8_t[]> frameBuffer;
    size_t frameCapacity = 0;
    // The adaptive rule of the send side: messages still to send without an
    // attempt, and the length of the next pause.
    unsigned compressionSkip = 0;
    unsigned compressionBackoff = 0;
    unsigned long compressionTries = 0;
    // Measured compression: bytes per second and compressed/original, moving
    // averages; the judge of the link, fed its counters now and then;
    // eligible messages since the last attempt.
    double compressRate = 0;
    double compressRatio = 1;
    framing::CompressionJudge judge;
    double writeSecondsPerByte = 0;  // a frame's write time per byte on the wire
    unsigned linkRateAge = 0;
    unsigned sinceCompressed = 0;
    bool compressionWanted();
    // Used by the receive side alone.
    wxString readFailure;
    // Written and read by the receive and send sides.
    std::mutex tlsFailureMutex;
    wxString tlsFailure;
};
