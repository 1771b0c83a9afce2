#include "Transport.h"

#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>

#include <wx/log.h>

#include "Application.h"
#include "Globals.h"
#include "Settings.h"

namespace framing {

void writePrefix(uint8_t* out, Prefix prefix) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(prefix.compressedSize >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(prefix.uncompressedSize >> (8 * i));
    }
}

Prefix readPrefix(const uint8_t* in) {
    Prefix p;
    for (int i = 0; i < 4; ++i) {
        p.compressedSize |= uint32_t{in[i]} << (8 * i);
        p.uncompressedSize |= uint32_t{in[4 + i]} << (8 * i);
    }
    return p;
}

Result<> checkPrefix(Prefix p) {
    // A message shorter than its header cannot be read by anyone, so it is as
    // corrupt as an oversize one.
    // An LZ4 block is never larger than its bound, so a bigger compressed size
    // is a lie that would only make the reader wait and allocate for nothing.
    if (p.compressedSize > kMaxMessageSize || p.uncompressedSize > kMaxMessageSize ||
        p.uncompressedSize < kMsgHeaderSize ||
        p.compressedSize > static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(p.uncompressedSize))))
        return Failure(wxString::Format("Data stream corruption, compressedSize=%u, uncompressedSize=%u",
                                        p.compressedSize, p.uncompressedSize));
    return {};
}

bool compressionPays(double linkRate, double compressRate, double ratio) {
    if (linkRate <= 0 || compressRate <= 0) return true;
    // Sending n bytes raw takes n/link; compressed, n/compress + n*ratio/link.
    return linkRate < compressRate * (1 - ratio);
}

std::optional<double> LinkPace::update(const LinkCounters& now) {
    if (!start || now.bytesAcked < start->bytesAcked || now.busyMicros < start->busyMicros ||
        now.peerLimitedMicros < start->peerLimitedMicros) {
        start = now;
        return std::nullopt;
    }
    const uint64_t bytes = now.bytesAcked - start->bytesAcked;
    const uint64_t busy = now.busyMicros - start->busyMicros;
    const uint64_t held = now.peerLimitedMicros - start->peerLimitedMicros;
    const uint64_t linkBusy = busy > held ? busy - held : 0;
    if (bytes == 0 || (linkBusy < kWindowMicros && bytes < kWindowBytes)) return std::nullopt;
    start = now;
    return static_cast<double>(linkBusy) / 1e6 / static_cast<double>(bytes);
}

void CompressionJudge::observe(const LinkCounters& now, double compressRate, double ratio) {
    if (!started) {
        // A link the stack counts is measured as it is first.
        started = true;
        packing = false;
        pace.restart(now);
        dataSent = wireSent = 0;
        return;
    }
    if (restartWindow) {
        // Frames of the other way may still be in flight; they are few next
        // to a window.
        restartWindow = false;
        pace.restart(now);
        dataSent = wireSent = 0;
        return;
    }
    const std::optional<double> perWireByte = pace.update(now);
    if (!perWireByte) return;
    // Bytes of data per byte on the wire in this window: 1 sent as they are.
    const double dataPerWireByte = wireSent > 0 && dataSent > wireSent ? dataSent / wireSent : 1;
    dataSent = wireSent = 0;
    std::optional<double>& kept = packing ? packed : raw;
    const double sample = *perWireByte / dataPerWireByte;
    kept = kept ? *kept + (sample - *kept) / 4 : sample;
    ++windowsThisWay;
    decide(compressRate, ratio);
}

void CompressionJudge::decide(double compressRate, double ratio) {
    // Without the compression's speed (the sender measures it on the next
    // frame) nothing can be weighed yet.
    if (!raw || compressRate <= 0) {
        set(false);
        return;
    }
    // Even the bound on the link's cost says compression cannot pay.
    if (!compressionPays(*raw > 0 ? 1 / *raw : std::numeric_limits<double>::infinity(), compressRate, ratio)) {
        checking = false;
        set(false);
        return;
    }
    if (!packed) {
        set(true);
        return;
    }
    const bool verdict = *raw - *packed > 1 / compressRate;
    if (checking) {
        checking = false;
        recheck = verdict == lastVerdict ? std::min(recheck * 2, kLastRecheck) : kFirstRecheck;
    } else if (verdict == packing && windowsThisWay >= recheck) {
        checking = true;
        lastVerdict = verdict;
        set(!verdict);
        return;
    }
    lastVerdict = verdict;
    set(verdict);
}

void CompressionJudge::set(bool compress) {
    if (compress == packing) return;
    packing = compress;
    restartWindow = true;
    windowsThisWay = 0;
}

}  // namespace framing

Transport::Transport(Application* app, const wxString& h, int p, bool s)
    : host(h), port(p), secure(s), application(app),
      compressionLimit(settings::read(app, settings::CompressionLimit)) {}

Transport::~Transport() = default;

bool Transport::compressionWanted() {
    // The link's pace changes slowly next to one message; a few system calls
    // fewer per frame matter on a fast link.
    if (linkRateAge == 0)
        if (const auto counters = linkCounters()) judge.observe(*counters, compressRate, compressRatio);
    linkRateAge = (linkRateAge + 1) % 4;
    // On TLS links a byte also costs our writing of it (the cipher, which a
    // smaller frame spares as well), measured on our own clock.
    const bool cipherSays =
        writeSecondsPerByte > 0 && framing::compressionPays(1 / writeSecondsPerByte, compressRate, compressRatio);
    if (++sinceCompressed >= kCompressionProbeInterval || compressRate == 0 || judge.compressing() || cipherSays) {
        sinceCompressed = 0;
        return true;
    }
    return false;
}

void Transport::releaseCompressionBuffer() {
    frameBuffer.reset();
    frameCapacity = 0;
}

bool Transport::ensureFrameCapacity(size_t n) {
    if (frameCapacity >= n) return true;
    // Grown to exactly what is needed and never shrunk: the buffer settles at
    // the largest frame this link sends.
    frameBuffer.reset();
    frameCapacity = 0;
    frameBuffer.reset(new (std::nothrow) uint8_t[n]);
    if (!frameBuffer) return false;
    frameCapacity = n;
    return true;
}

template <class Attempt>
Transport::WriteResult Transport::writeLoop(size_t total, Attempt attempt) {
    size_t written = 0;
    while (written < total) {
        errno = 0;
        const LinkIo io = attempt(written);
        if (io.again()) continue;
        if (io.kind != LinkIo::Kind::Moved || io.bytes == 0) return Failure(WriteFailure{io, written});
        written += io.bytes;
    }
    return {};
}

Transport::WriteResult Transport::writeAll(const uint8_t* data, size_t n, bool more) {
    return writeLoop(n, [&](size_t done) {
        const int chunk = static_cast<int>(std::min<size_t>(n - done, INT32_MAX));
        return secure ? sendSSL(data + done, chunk) : send(data + done, chunk, more);
    });
}

Transport::WriteResult Transport::writeGathered(const uint8_t* prefix, const Message& msg, bool more) {
    return writeLoop(framing::kPrefixSize + msg.size(), [&](size_t done) {
        iovec parts[2];
        int count = 0;
        if (done < framing::kPrefixSize) {
            parts[count++] = {const_cast<uint8_t*>(prefix + done), framing::kPrefixSize - done};
            parts[count++] = {const_cast<uint8_t*>(msg.data()), msg.size()};
        } else {
            const size_t bodyDone = done - framing::kPrefixSize;
            parts[count++] = {const_cast<uint8_t*>(msg.data() + bodyDone), msg.size() - bodyDone};
        }
        return sendv(parts, count, more);
    });
}

Failure<> Transport::refuse(const wxString& why) {
    wxLogError("%s", why);
    return Failure(why);
}

Result<> Transport::sendMsg(Message& msg, bool more) {
    if (!msg) return refuse(wxString::Format("Connection %s: no message to send", owner ? owner->logName() : wxString("0")));
    // The frame is built from the block's real size; a header that claims
    // another length would make the peer read a different message.
    if (!msg.consistent())
        return refuse(wxString::Format("Msg header length %u does not match its %u payload bytes, not sent",
                                       msg.header().length, msg.payloadLength()));
    const size_t size = msg.size();
    if (size > kMaxMessageSize) {
        if (owner) owner->error = true;
        return refuse(wxString::Format("Msg too big (%u bytes) to send!", static_cast<unsigned>(size)));
    }
    const uint32_t size32 = static_cast<uint32_t>(size);

    WriteResult w;
    bool sent = false;
    const bool eligible = static_cast<long long>(size) > compressionLimit;
    size_t wireBytes = framing::kPrefixSize + size;
    std::chrono::steady_clock::time_point writeStarted;
    if (eligible && compressionSkip > 0) {
        compressionSkip--;
    } else if (eligible && compressionWanted()) {
        const size_t capacityBefore = frameCapacity;
        if (!ensureFrameCapacity(framing::kPrefixSize + size))
            return refuse(wxString::Format("Out of memory for a %u byte frame", size32));
        // Writing into a buffer just made first touches each of its pages,
        // which is no part of the compression's speed.
        const bool freshBuffer = frameCapacity != capacityBefore;
        uint8_t* body = frameBuffer.get() + framing::kPrefixSize;
        const auto started = std::chrono::steady_clock::now();
        const int c = LZ4_compress_default(reinterpret_cast<const char*>(msg.data()),
                                           reinterpret_cast<char*>(body), static_cast<int>(size),
                                           static_cast<int>(size));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool firstAttempt = compressionTries++ == 0;
        // Moving averages over about the last eight attempts.
        const double rate = took > 0 && !freshBuffer ? static_cast<double>(size) / took : 0;
        const double ratio = c > 0 ? static_cast<double>(c) / static_cast<double>(size) : 1;
        if (rate > 0) compressRate = compressRate == 0 ? rate : compressRate + (rate - compressRate) / 8;
        compressRatio = firstAttempt ? ratio : compressRatio + (ratio - compressRatio) / 8;
        // Data that did not shrink (already compressed, encrypted, random)
        // mostly comes in runs: after a failure the next messages go out as
        // they are, for a stretch that doubles with every further failure,
        // and the first success ends the pause.
        if (c > 0 && static_cast<size_t>(c) <= size - size / 16) {
            compressionBackoff = 0;
        } else {
            compressionBackoff = compressionBackoff ? std::min(compressionBackoff * 2, kMaxCompressionBackoff) : 1;
            compressionSkip = compressionBackoff;
        }
        if (c > 0) {
            framing::writePrefix(frameBuffer.get(), {static_cast<uint32_t>(c), size32});
            wireBytes = framing::kPrefixSize + static_cast<size_t>(c);
            writeStarted = std::chrono::steady_clock::now();
            w = writeAll(frameBuffer.get(), wireBytes, more);
            sent = true;
        }
    }
    if (!sent) {
        if (eligible && secure) writeStarted = std::chrono::steady_clock::now();
        if (secure) {
            // The prefix never goes out as a record of its own: the first
            // record carries it with the start of the body, the rest leaves
            // from the message itself in full records.
            const size_t head = std::min(size, kTlsRecordPayload - framing::kPrefixSize);
            if (!ensureFrameCapacity(framing::kPrefixSize + head))
                return refuse(wxString::Format("Out of memory for a %u byte frame", size32));
            framing::writePrefix(frameBuffer.get(), {0, size32});
            std::memcpy(frameBuffer.get() + framing::kPrefixSize, msg.data(), head);
            w = writeAll(frameBuffer.get(), framing::kPrefixSize + head, more);
            if (w && head < size) {
                w = writeAll(msg.data() + head, size - head, more);
                if (!w) {
                    WriteFailure f = w.error();
                    f.written += framing::kPrefixSize + head;
                    w = Failure(f);
                }
            }
        } else {
            uint8_t prefix[framing::kPrefixSize];
            framing::writePrefix(prefix, {0, size32});
            w = writeGathered(prefix, msg, more);
        }
    }
    if (!w) {
        const WriteFailure& f = w.error();
        return Failure(logLinkFailure(false, f.written >= framing::kPrefixSize, f.io));
    }
    judge.sent(framing::kPrefixSize + size, wireBytes);
    if (eligible && secure) {
        // What writing costs us per byte on a TLS link: the record cipher's
        // time, which the link's counters do not see, or the link's
        // own pace once its queue is full.
        const double perByte =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStarted).count() /
            static_cast<double>(wireBytes);
        writeSecondsPerByte = writeSecondsPerByte == 0 ? perByte : writeSecondsPerByte + (perByte - writeSecondsPerByte) / 8;
    }
    msg.reset();
    return {};
}

LinkIo Transport::readExactly(void* buffer, int n, int* arrived) {
    if (arrived) *arrived = 0;
    if (n <= 0) return LinkIo::moved(0);
    auto* out = static_cast<uint8_t*>(buffer);
    int got = 0;
    while (!(owner && owner->receiveStop)) {
        errno = 0;
        const LinkIo io = secure ? recvSSL(out + got, n - got) : recv(out + got, n - got);
        if (io.again()) continue;
        if (io.kind != LinkIo::Kind::Moved) return io;
        if (io.bytes == 0) return LinkIo::ended();
        got += static_cast<int>(io.bytes);
        if (arrived) *arrived = got;
        if (got >= n) return LinkIo::moved(static_cast<size_t>(got));
    }
    return LinkIo::ended();
}

Message Transport::readMsg() {
    readFailure.clear();
    // Every way a frame can fail is logged once and kept, so that the
    // connection can say why its link ended.
    auto corrupt = [this](const wxString& why) {
        wxLogError("%s", why);
        readFailure = why;
        return Message();
    };
    // A stream that ends after part of a frame has arrived ended in the
    // middle of a message, however politely the peer said goodbye.
    auto lost = [this](bool body, const LinkIo& io, bool cutShort = true) {
        readFailure = logLinkFailure(true, body, io, cutShort);
        return Message();
    };

    uint8_t prefixBytes[framing::kPrefixSize];
    int prefixArrived = 0;
    LinkIo io = readExactly(prefixBytes, sizeof prefixBytes, &prefixArrived);
    if (io.kind != LinkIo::Kind::Moved) return lost(false, io, prefixArrived > 0);
    const framing::Prefix prefix = framing::readPrefix(prefixBytes);
    if (const Result<> usable = framing::checkPrefix(prefix); !usable) return corrupt(usable.error());

    // The block is filled from the link or the decoder to its last byte, so
    // it is not cleared first.
    Message msg = Message::createForOverwrite(0, prefix.uncompressedSize - kMsgHeaderSize, 0);
    if (!msg) return corrupt(wxString::Format("Out of memory for a %u byte message", prefix.uncompressedSize));
    if (prefix.compressedSize == 0) {
        io = readExactly(msg.data(), static_cast<int>(prefix.uncompressedSize));
        if (io.kind != LinkIo::Kind::Moved) return lost(true, io);
    } else {
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[prefix.compressedSize]);
        if (!packed) return corrupt(wxString::Format("Out of memory for a %u byte frame", prefix.compressedSize));
        io = readExactly(packed.get(), static_cast<int>(prefix.compressedSize));
        if (io.kind != LinkIo::Kind::Moved) return lost(true, io);
        const int d = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.get()),
                                          reinterpret_cast<char*>(msg.data()),
                                          static_cast<int>(prefix.compressedSize),
                                          static_cast<int>(prefix.uncompressedSize));
        // A block must decode to exactly the announced size: a short one
        // would turn a few bytes on the wire into a large message of zeros.
        if (d != static_cast<int>(prefix.uncompressedSize))
            return corrupt(wxString::Format("Message decompression error (%d:%d:%d)",
                                            static_cast<int>(prefix.uncompressedSize),
                                            static_cast<int>(prefix.compressedSize), d));
    }
    // A header whose length disagrees with the frame is refused: every
    // reader finds the payload by that length.
    if (!msg.consistent())
        return corrupt(wxString::Format("Data stream corruption, message length does not match uncompressedSize=%u",
                                        prefix.uncompressedSize));
    return msg;
}

wxString Transport::logLinkFailure(bool receiving, bool body, const LinkIo& io, bool cutShort) {
    const wxString id = owner ? owner->logName() : wxString("0");
    const char* tag = receiving ? "rx" : (body ? "tx" : "tx size");
    const int err = io.err;
    wxString text;
    if (io.kind != LinkIo::Kind::Failed && receiving && cutShort) {
        text = wxString::Format("Connection %s remotely disconnected in the middle of a message, which was cut short (%s)",
                                id, tag);
    } else if (io.kind != LinkIo::Kind::Failed) {
        text = wxString::Format("Connection %s remotely disconnected gracefully (%s)", id, tag);
    } else if (err == ECONNRESET) {
        text = wxString::Format("Connection %s remotely disconnected abruptly (%s)", id, tag);
    } else if (err == EINTR) {
        text = wxString::Format("Connection %s socket closed (%s)", id, tag);
    } else if (err == 0) {
        text = wxString::Format("Connection %s closed (%s)", id, tag);
    } else {
        const char* what = receiving ? (body ? "receiving msg data" : "receiving msg size")
                                     : (body ? "sending msg" : "sending msg size");
        // On TLS links the library's own error number says more than errno,
        // and its own words say what failed and why.
        const int shown = secure ? getLastSSLError() : err;
        text = wxString::Format("Connection %s %s didnt complete due to error %d, %s", id, what, shown,
                                wxString(std::strerror(err)));
        if (secure) {
            std::lock_guard<std::mutex> lock(tlsFailureMutex);
            if (!tlsFailure.empty()) text += " (" + tlsFailure + ")";
        }
    }
    // One lost link gives one record: the direction that fails second stays
    // silent, and so does a link the client is closing itself.
    if (!(owner && (owner->receiveStop.load() || (receiving ? owner->sendEnded.load() : owner->receiveEnded.load()))))
        wxLogMessage("%s", text);
    return text;
}

void Transport::keepTlsFailure(const wxString& why) {
    std::lock_guard<std::mutex> lock(tlsFailureMutex);
    tlsFailure = why.Clone();
}

wxString Transport::getPeerIPAsString() {
    const std::optional<sockaddr_storage> peer = peerAddress();
    if (!peer) return {};
    const sockaddr_storage& address = *peer;
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    } else {
        return {};
    }
    return wxString::FromUTF8(text);
}

wxString unbracketedHost(const wxString& host) {
    if (host.length() >= 2 && host.StartsWith("[") && host.EndsWith("]")) return host.Mid(1, host.length() - 2);
    return host;
}

bool isSameHost(const wxString& a, const wxString& b) { return sameHostName(unbracketedHost(a), unbracketedHost(b)); }
