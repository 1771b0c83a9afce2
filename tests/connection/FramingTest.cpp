// The frame codec over an in-memory stream: sizes around the compression
// limit, the one-write rule, and every kind of malformed frame.

#include <gtest/gtest.h>
#include <lz4.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BusHarness.h"
#include "FakeApplication.h"
#include "Transport.h"
#include "Settings.h"

namespace {

// A transport whose peer is a byte buffer: reads come from `input`, writes
// go to `output`. Each call moves at most `chunk` bytes, so partial reads and
// writes are exercised.
class MemoryTransport : public Transport {
public:
    explicit MemoryTransport(Application* app = nullptr, bool secure = false)
        : Transport(app, "memory", 0, secure) {
        lastSSLError = -0x4E;
    }

    std::string input;
    size_t readPos = 0;
    LinkIo endResult = LinkIo::ended();  // what a read gives once input is used up
    std::vector<uint8_t> output;
    size_t chunk = SIZE_MAX;
    int writeCalls = 0;
    long failWriteAfter = -1;  // accept this many bytes, then fail
    LinkIo failResult = LinkIo::failed(EPIPE);

    wxString getName() override { return "MemoryTransport"; }
    bool needsConnect() override { return false; }
    Result<> connect() override { return {}; }
    void close() override {}
    wxString getPeerCertificateInfo() override { return {}; }
    void freeSSL() override {}
    LinkIo recv(void* buffer, int n) override {
        if (readPos >= input.size()) return endResult;
        const size_t take = std::min({static_cast<size_t>(n), input.size() - readPos, chunk});
        std::memcpy(buffer, input.data() + readPos, take);
        readPos += take;
        return LinkIo::moved(take);
    }
    LinkIo recvSSL(void* buffer, int n) override { return recv(buffer, n); }
    LinkIo accept(const uint8_t* data, size_t n) {
        ++writeCalls;
        if (failWriteAfter >= 0 && output.size() >= static_cast<size_t>(failWriteAfter)) return failResult;
        size_t take = std::min(n, chunk);
        if (failWriteAfter >= 0) take = std::min(take, static_cast<size_t>(failWriteAfter) - output.size());
        output.insert(output.end(), data, data + take);
        return LinkIo::moved(take);
    }
    LinkIo sendv(const iovec* parts, int count, bool) override {
        std::vector<uint8_t> joined;
        for (int i = 0; i < count; ++i) {
            auto* p = static_cast<const uint8_t*>(parts[i].iov_base);
            joined.insert(joined.end(), p, p + parts[i].iov_len);
        }
        return accept(joined.data(), joined.size());
    }
    LinkIo sendSSL(const void* buffer, int n) override { return send(buffer, n, false); }
    std::optional<sockaddr_storage> peerAddress() override { return std::nullopt; }
};

std::string prefixBytes(uint32_t compressed, uint32_t uncompressed) {
    uint8_t p[8];
    framing::writePrefix(p, {compressed, uncompressed});
    return std::string(reinterpret_cast<char*>(p), 8);
}

std::string bytesOf(const Message& m) { return std::string(reinterpret_cast<const char*>(m.data()), m.size()); }

enum class Fill { Zero, Random, Mixed };

Message makeTestMessage(uint32_t totalSize, Fill fill, uint32_t seed = 1) {
    Message m = Message::create(18, totalSize - kMsgHeaderSize, 7);
    m.header().requestId = 0x01020304;
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < m.payloadLength(); ++i) {
        switch (fill) {
            case Fill::Zero: break;
            case Fill::Random: m.payload()[i] = static_cast<uint8_t>(rng()); break;
            case Fill::Mixed: m.payload()[i] = (i / 16) % 3 == 0 ? static_cast<uint8_t>(rng()) : uint8_t(i % 7); break;
        }
    }
    return m;
}

struct SizeCase {
    uint32_t size;
    Fill fill;
    bool compressed;
};

class FramingSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FramingSizes, RoundTripsWithTheRightPrefix) {
    const SizeCase c = GetParam();
    MemoryTransport tx;
    Message m = makeTestMessage(c.size, c.fill);
    const std::string original = bytesOf(m);
    ASSERT_TRUE(tx.sendMsg(m, false));
    EXPECT_FALSE(m) << "a sent message is freed";
    EXPECT_EQ(tx.writeCalls, 1) << "prefix and body leave in one write";

    ASSERT_GE(tx.output.size(), 8u);
    const framing::Prefix p = framing::readPrefix(tx.output.data());
    EXPECT_EQ(p.uncompressedSize, c.size);
    if (c.compressed) {
        EXPECT_GT(p.compressedSize, 0u);
        EXPECT_LT(p.compressedSize, c.size);
        EXPECT_EQ(tx.output.size(), 8u + p.compressedSize);
    } else {
        EXPECT_EQ(p.compressedSize, 0u);
        EXPECT_EQ(tx.output.size(), 8u + c.size);
    }

    MemoryTransport rx;
    rx.input.assign(tx.output.begin(), tx.output.end());
    rx.chunk = 100;  // the reader must gather a frame from many pieces
    Message back = rx.readMsg();
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesOf(back), original);
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, FramingSizes,
                         ::testing::Values(SizeCase{33, Fill::Zero, false}, SizeCase{200, Fill::Mixed, false},
                                           SizeCase{384, Fill::Zero, false}, SizeCase{385, Fill::Zero, true},
                                           SizeCase{386, Fill::Mixed, true}, SizeCase{65536, Fill::Random, false},
                                           SizeCase{4096, Fill::Random, false}, SizeCase{16384, Fill::Mixed, true},
                                           SizeCase{65591 + 600, Fill::Zero, true},
                                           SizeCase{1 << 20, Fill::Random, false}));

TEST(Framing, CompressionLimitComesFromTheSetting) {
    FakeApplication app;
    app.values[settings::CompressionLimit.key] = "1000";
    MemoryTransport tx(&app);
    EXPECT_EQ(tx.getCompressionLimit(), 1000);
    Message at = makeTestMessage(1000, Fill::Zero);
    ASSERT_TRUE(tx.sendMsg(at, false));
    EXPECT_EQ(framing::readPrefix(tx.output.data()).compressedSize, 0u);
    tx.output.clear();
    Message over = makeTestMessage(1001, Fill::Zero);
    ASSERT_TRUE(tx.sendMsg(over, false));
    EXPECT_GT(framing::readPrefix(tx.output.data()).compressedSize, 0u);
    // The buffer settles at the largest frame and is reused.
    EXPECT_EQ(tx.compressionBufferCapacity(), 8u + 1001u);
    Message smaller = makeTestMessage(1001, Fill::Mixed);
    ASSERT_TRUE(tx.sendMsg(smaller, false));
    EXPECT_EQ(tx.compressionBufferCapacity(), 8u + 1001u);
}

TEST(Framing, TlsLinksSendEachFrameAsOneRecord) {
    MemoryTransport tx(nullptr, true);
    Message small = makeTestMessage(41, Fill::Zero);
    Message big = makeTestMessage(5000, Fill::Random);
    ASSERT_TRUE(tx.sendMsg(small, true));
    ASSERT_TRUE(tx.sendMsg(big, false));
    EXPECT_EQ(tx.writeCalls, 2);
    // A frame above one record: the prefix rides in the first full record
    // and the rest leaves from the message, not from a copy of it.
    Message bulk = makeTestMessage(65536, Fill::Random);
    const std::string bulkBytes = bytesOf(bulk);
    const size_t before = tx.output.size();
    ASSERT_TRUE(tx.sendMsg(bulk, false));
    EXPECT_EQ(tx.writeCalls, 4);
    EXPECT_EQ(tx.output.size() - before, 8u + 65536u);
    EXPECT_LE(tx.compressionBufferCapacity(), size_t{Transport::kTlsRecordPayload});
    MemoryTransport rx(nullptr, true);
    rx.input.assign(tx.output.begin(), tx.output.end());
    EXPECT_EQ(rx.readMsg().size(), 41u);
    EXPECT_EQ(rx.readMsg().size(), 5000u);
    EXPECT_EQ(bytesOf(rx.readMsg()), bulkBytes);
}

TEST(Framing, PartialWritesAreCompleted) {
    MemoryTransport tx;
    tx.chunk = 7;
    Message m = makeTestMessage(300, Fill::Mixed);
    const std::string original = bytesOf(m);
    ASSERT_TRUE(tx.sendMsg(m, false));
    EXPECT_EQ(std::string(tx.output.begin() + 8, tx.output.end()), original);
}

TEST(Framing, MaximumSizesAreAcceptedAndOneByteMoreIsRefused) {
    testbus::LogCapture log;
    {
        MemoryTransport rx;
        Message m = Message::create(55, kMaxMessageSize - kMsgHeaderSize);
        m.payload()[m.payloadLength() - 1] = 0x5A;
        rx.input = prefixBytes(0, kMaxMessageSize) + bytesOf(m);
        Message back = rx.readMsg();
        ASSERT_TRUE(back);
        EXPECT_EQ(back.size(), kMaxMessageSize);
        EXPECT_EQ(back.payload()[back.payloadLength() - 1], 0x5A);
    }
    {
        TransportOwner owner;
        MemoryTransport tx;
        tx.setOwner(&owner);
        Message ok = Message::create(56, kMaxMessageSize - kMsgHeaderSize);
        ASSERT_TRUE(tx.sendMsg(ok, false));
        EXPECT_FALSE(owner.error);

        Message tooBig = Message::create(56, kMaxMessageSize - kMsgHeaderSize + 1);
        tx.output.clear();
        EXPECT_FALSE(tx.sendMsg(tooBig, false));
        EXPECT_TRUE(tooBig) << "a refused message stays with the caller";
        EXPECT_TRUE(owner.error);
        EXPECT_TRUE(tx.output.empty());
        EXPECT_TRUE(log.contains("Msg too big (52428801 bytes) to send!"));
    }
}

struct MalformedCase {
    const char* name;
    std::string stream;
    const char* record;  // expected log text
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    cases.push_back({"compressed size over the cap", prefixBytes(52428801, 100), "compressedSize=52428801"});
    cases.push_back({"uncompressed size over the cap", prefixBytes(0, 52428801), "uncompressedSize=52428801"});
    cases.push_back({"both sizes huge", prefixBytes(0xFFFFFFFF, 0xFFFFFFFF), "Data stream corruption"});
    cases.push_back({"frame shorter than a header", prefixBytes(0, 20) + std::string(20, '\0'),
                     "Data stream corruption, compressedSize=0, uncompressedSize=20"});
    cases.push_back({"empty frame", prefixBytes(0, 0), "uncompressedSize=0"});
    cases.push_back({"compressed size beyond any LZ4 block of that message", prefixBytes(1000, 40) + std::string(1000, 'x'),
                     "Data stream corruption, compressedSize=1000, uncompressedSize=40"});
    {
        Message m = Message::create(16, 50);
        m.header().length = 500;  // claims more than the frame carries
        cases.push_back({"header length larger than the frame", prefixBytes(0, 83) + bytesOf(m),
                         "message length does not match"});
        m.header().length = 10;  // claims less
        cases.push_back({"header length smaller than the frame", prefixBytes(0, 83) + bytesOf(m),
                         "message length does not match"});
    }
    cases.push_back({"prefix cut short", std::string("\x00\x00\x00", 3),
                     "remotely disconnected in the middle of a message, which was cut short (rx)"});
    {
        Message m = Message::create(16, 100);
        cases.push_back({"payload cut short", prefixBytes(0, 133) + bytesOf(m).substr(0, 90),
                         "remotely disconnected in the middle of a message, which was cut short (rx)"});
    }
    cases.push_back({"compressed block cut short", prefixBytes(40, 500) + std::string(10, 'x'),
                     "remotely disconnected in the middle of a message, which was cut short (rx)"});
    cases.push_back({"malformed LZ4 block", prefixBytes(16, 500) + std::string("\xF0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16),
                     "Message decompression error (500:16:-"});
    {
        // A block that decodes to more than the prefix admits must not write
        // past the buffer.
        Message m = makeTestMessage(1000, Fill::Zero);
        std::string block(LZ4_compressBound(1000), '\0');
        const int c = LZ4_compress_default(reinterpret_cast<const char*>(m.data()), block.data(), 1000,
                                           static_cast<int>(block.size()));
        block.resize(c);
        cases.push_back({"block larger than the uncompressed size", prefixBytes(c, 600) + block,
                         "Message decompression error (600:"});
    }
    return cases;
}

TEST(Framing, MalformedFramesAreRefusedWithARecord) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        testbus::LogCapture log;
        MemoryTransport rx;
        rx.input = c.stream;
        Message m = rx.readMsg();
        EXPECT_FALSE(m);
        wxLog::FlushActive();
        EXPECT_TRUE(log.contains(c.record)) << (log.lines.empty() ? std::string("(no record)") : log.lines.back());
    }
}

TEST(Framing, ABlockThatDecodesShortIsACorruptStream) {
    // The block holds the first 100 bytes of a 150-byte message; a reader
    // that filled the rest with zeros would make large messages out of a few
    // bytes on the wire.
    Message m = makeTestMessage(150, Fill::Mixed);
    std::string block(LZ4_compressBound(100), '\0');
    const int c = LZ4_compress_default(reinterpret_cast<const char*>(m.data()), block.data(), 100,
                                       static_cast<int>(block.size()));
    block.resize(c);
    MemoryTransport rx;
    rx.input = prefixBytes(c, 150) + block;
    testbus::LogCapture log;
    EXPECT_FALSE(rx.readMsg());
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains(wxString::Format("Message decompression error (150:%d:100)", c).ToStdString()));
    EXPECT_EQ(rx.lastReadFailure(), wxString::Format("Message decompression error (150:%d:100)", c));
}

TEST(Framing, GarbageAfterAValidFrameIsRefusedAfterTheFrame) {
    Message m = makeTestMessage(60, Fill::Mixed);
    MemoryTransport rx;
    rx.input = prefixBytes(0, 60) + bytesOf(m) + std::string("\xDE\xAD\xBE\xEF\xDE\xAD\xBE\xEF\x01\x02", 10);
    testbus::LogCapture log;
    EXPECT_TRUE(rx.readMsg());
    EXPECT_FALSE(rx.readMsg());
    wxLog::FlushActive();
    EXPECT_TRUE(log.contains("Data stream corruption"));
}

TEST(Framing, ReadStopsWhenTheOwnerStopsReceiving) {
    TransportOwner owner;
    MemoryTransport rx;
    rx.setOwner(&owner);
    rx.input = prefixBytes(0, 33) + std::string(33, '\0');
    owner.receiveStop = true;
    uint8_t buffer[8];
    EXPECT_EQ(rx.readExactly(buffer, 8), LinkIo::ended());
}

struct FailureCase {
    bool receiving;
    LinkIo result;
    bool body;  // the failure comes after the prefix
    const char* record;
};

TEST(Framing, LinkFailureRecords) {
    const LinkIo end = LinkIo::ended();
    const FailureCase cases[] = {
        // Between two frames the end is the peer's orderly goodbye; after
        // part of a frame it cut that message short.
        {true, end, false, "Connection 7 remotely disconnected gracefully (rx)"},
        {true, end, true, "Connection 7 remotely disconnected in the middle of a message, which was cut short (rx)"},
        {true, LinkIo::failed(ECONNRESET), false, "Connection 7 remotely disconnected abruptly (rx)"},
        {true, LinkIo::failed(EINTR), true, "Connection 7 socket closed (rx)"},
        {true, LinkIo::failed(0), false, "Connection 7 closed (rx)"},
        {true, LinkIo::failed(ETIMEDOUT), false, "Connection 7 receiving msg size didnt complete due to error 110, "},
        {true, LinkIo::failed(ETIMEDOUT), true, "Connection 7 receiving msg data didnt complete due to error 110, "},
        {false, end, false, "Connection 7 remotely disconnected gracefully (tx size)"},
        {false, end, true, "Connection 7 remotely disconnected gracefully (tx)"},
        {false, LinkIo::failed(ECONNRESET), true, "Connection 7 remotely disconnected abruptly (tx)"},
        {false, LinkIo::failed(EINTR), false, "Connection 7 socket closed (tx size)"},
        {false, LinkIo::failed(EPIPE), false, "Connection 7 sending msg size didnt complete due to error 32, "},
        {false, LinkIo::failed(EPIPE), true, "Connection 7 sending msg didnt complete due to error 32, "},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.record);
        for (bool otherSideEnded : {false, true}) {
            testbus::LogCapture log;
            TransportOwner owner;
            owner.connectionId = 7;
            MemoryTransport t;
            t.setOwner(&owner);
            (c.receiving ? owner.sendEnded : owner.receiveEnded) = otherSideEnded;
            if (c.receiving) {
                Message m = Message::create(9, 20);
                t.input = c.body ? prefixBytes(0, 53) + bytesOf(m).substr(0, 10) : std::string();
                t.endResult = c.result;
                EXPECT_FALSE(t.readMsg());
            } else {
                Message m = Message::create(9, 20);
                t.failWriteAfter = c.body ? 12 : 3;
                t.failResult = c.result;
                EXPECT_FALSE(t.sendMsg(m, false));
                EXPECT_TRUE(m);
            }
            wxLog::FlushActive();
            if (otherSideEnded) {
                EXPECT_TRUE(log.lines.empty()) << "the second direction to fail stays silent";
            } else {
                ASSERT_EQ(log.lines.size(), 1u);
                EXPECT_NE(log.lines[0].find(c.record), std::string::npos) << log.lines[0];
            }
        }
    }
}

TEST(Framing, AHeaderThatLiesAboutItsLengthIsNotSent) {
    MemoryTransport tx;
    Message m = Message::create(42, 200);
    m.header().length = 100000;
    testbus::LogCapture log;
    EXPECT_FALSE(tx.sendMsg(m, false));
    EXPECT_TRUE(tx.output.empty());
    EXPECT_TRUE(m);
}

}  // namespace

// Every frame written decodes, in order, to the message that was sent.
static void expectFramesDecodeTo(const std::vector<uint8_t>& frames, const std::vector<std::string>& sent) {
    MemoryTransport rx;
    rx.input.assign(frames.begin(), frames.end());
    for (size_t i = 0; i < sent.size(); ++i) {
        Message back = rx.readMsg();
        ASSERT_TRUE(back) << i;
        ASSERT_EQ(bytesOf(back), sent[i]) << i;
    }
}

// Data that does not shrink is not compressed over and over: after a failed
// attempt the link pauses, doubling the pause up to its bound, and resumes at
// the first message that shrinks. Every frame decodes to the message sent,
// whichever way it went.
TEST(Framing, CompressionPausesWhileDataDoesNotShrinkAndResumesWhenItDoes) {
    MemoryTransport tx;
    std::vector<std::string> sent;
    std::vector<bool> compressed;
    auto sendOne = [&](Fill fill, uint32_t seed) {
        Message m = makeTestMessage(4096, fill, seed);
        sent.push_back(bytesOf(m));
        const size_t before = tx.output.size();
        ASSERT_TRUE(tx.sendMsg(m, false));
        compressed.push_back(framing::readPrefix(tx.output.data() + before).compressedSize != 0);
    };
    for (uint32_t i = 0; i < 300; ++i) sendOne(Fill::Random, i);
    // Attempts at 1, +1, +2, +4, ... +64, then every 65th message.
    EXPECT_LE(tx.compressionAttempts(), 12u);
    EXPECT_GE(tx.compressionAttempts(), 4u);

    // Compressible data again: compressed within one pause, and from then on
    // every time.
    const size_t firstMixed = compressed.size();
    for (uint32_t i = 0; i < 100; ++i) sendOne(Fill::Zero, i);
    size_t resumed = firstMixed;
    while (resumed < compressed.size() && !compressed[resumed]) ++resumed;
    EXPECT_LE(resumed - firstMixed, size_t{Transport::kMaxCompressionBackoff});
    for (size_t i = resumed; i < compressed.size(); ++i) EXPECT_TRUE(compressed[i]) << i;

    expectFramesDecodeTo(tx.output, sent);
}

// Compression is a trade of CPU time for link time: it pays only where the
// link is slower than the compression's output of saved bytes.
TEST(Framing, CompressionPaysOnlyWhereTheLinkIsTheBottleneck) {
    struct Case {
        const char* name;
        double link, compress, ratio;
        bool pays;
    } cases[] = {
        {"link rate unknown", 0, 500e6, 0.5, true},
        {"compression not measured yet", 5e9, 0, 0.5, true},
        {"loopback, half the bytes saved", 5e9, 500e6, 0.5, false},
        {"gigabit, half the bytes saved", 125e6, 500e6, 0.5, true},
        {"gigabit, nothing saved", 125e6, 500e6, 1.0, false},
        {"gigabit, slow compression saving little", 125e6, 200e6, 0.5, false},
        {"slow link, a tenth saved", 10e6, 500e6, 0.9, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framing::compressionPays(c.link, c.compress, c.ratio), c.pays) << c.name;
}

// Compression is kept where the link time it saves per byte of data
// outweighs its own time, measured both ways in windows of the link's busy
// time. Each case is a link model: a time every frame costs (its round
// trip and the peer's acknowledgement) and a rate for its bytes; the judge
// sees only the counters the stack would show, and the way it picks must
// hold for most frames once it has settled. A link whose cost changes is
// found out by the judge's rechecks.
TEST(Framing, CompressionIsJudgedByTheLinkTimeItSaves) {
    constexpr double kCompressRate = 500e6, kRatio = 0.5;  // 2 ns per byte spent, half the bytes saved
    constexpr double kFrame = 65536;
    struct Link {
        double perFrameSeconds, bytesPerSecond;
    };
    const Link gigabit{50e-6, 125e6}, slowWan{20e-3, 1e6}, loopback{20e-6, 10e9}, slowPeer{500e-6, 10e9},
        longFastLink{1e-3, 1.25e9};
    struct Case {
        const char* name;
        std::vector<Link> phases;  // 40000 frames each
        bool compressed;           // in the second half of the last phase
    } cases[] = {
        {"1 Gbit/s, one transfer in flight", {gigabit}, true},
        {"slow WAN link", {slowWan}, true},
        {"loopback", {loopback}, false},
        {"a peer on the same machine slow to acknowledge", {slowPeer}, false},
        {"a fast link with a long round trip", {longFastLink}, false},
        {"a slow peer that speeds up behind a gigabit link", {slowPeer, gigabit}, true},
        {"a gigabit link that becomes a slow peer on the same machine", {gigabit, slowPeer}, false},
    };
    for (const Case& c : cases) {
        framing::CompressionJudge judge;
        framing::LinkCounters counters;
        double busy = 0;
        int packed = 0, settled = 0;
        for (size_t phase = 0; phase < c.phases.size(); ++phase) {
            const Link& link = c.phases[phase];
            for (int frame = 0; frame < 40000; ++frame) {
                if (frame % 4 == 0) judge.observe(counters, kCompressRate, kRatio);
                const bool compress = judge.compressing();
                const double wire = compress ? kFrame * kRatio : kFrame;
                judge.sent(size_t(kFrame), size_t(wire));
                counters.bytesAcked += uint64_t(wire);
                busy += link.perFrameSeconds + wire / link.bytesPerSecond;
                counters.busyMicros = uint64_t(busy * 1e6);
                if (phase + 1 == c.phases.size() && frame >= 20000) {
                    ++settled;
                    packed += compress;
                }
            }
        }
        if (c.compressed)
            EXPECT_GE(packed, settled * 9 / 10) << c.name;
        else
            EXPECT_LE(packed, settled / 10) << c.name;
    }
    // Without counters (a link the stack does not measure) frames are
    // compressed, judged by their result alone.
    EXPECT_TRUE(framing::CompressionJudge().compressing());
}

namespace {
// A transport whose link carries every byte written at `rate`, as the
// network stack would count it: acknowledged at once, the link busy for
// its time on the wire.
class RatedTransport : public MemoryTransport {
public:
    explicit RatedTransport(double rate) : rate(rate) {}
    std::optional<framing::LinkCounters> linkCounters() override {
        return framing::LinkCounters{output.size(), static_cast<uint64_t>(double(output.size()) / rate * 1e6), 0};
    }
    double rate;
};
}  // namespace

// The link's time per byte comes from windows of the stack's counters long
// enough for its coarse clock; the time the peer held data back is not the
// link's. Each case feeds snapshots of the counters in turn.
TEST(Framing, LinkPaceIsTheBusyTimePerByteOverWholeWindows) {
    using framing::LinkCounters;
    using framing::LinkPace;
    constexpr uint64_t kMiB = 1u << 20;
    struct Step {
        LinkCounters counters;
        double secondsPerByte;  // < 0: no window closes
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the first snapshot only opens a window", {{{5 * kMiB, 200000, 0}, -1}}},
        {"1 Gbit/s, one 64 KiB transfer in flight at a time: 40 ms of busy time",
         {{{0, 0, 0}, -1}, {{64 * 1024, 524, 0}, -1}, {{5'000'000, 40'000, 0}, 8e-9}}},
        {"loopback: 4 MiB acknowledged within one tick of busy time",
         {{{1000, 0, 0}, -1}, {{1000 + 2 * kMiB, 0, 0}, -1}, {{1000 + 4 * kMiB, 0, 0}, 0}}},
        {"the peer's window held the data back for most of the time",
         {{{0, 0, 0}, -1}, {{4 * kMiB, 100'000, 96'000}, 4000e-6 / double(4 * kMiB)}}},
        {"windows follow one another",
         {{{0, 0, 0}, -1}, {{1'000'000, 40'000, 0}, 40e-9}, {{2'000'000, 60'000, 0}, -1},
          {{3'000'000, 80'000, 0}, 20e-9}}},
        {"a stalled link acknowledging nothing gives no figure",
         {{{7, 0, 0}, -1}, {{7, 400'000, 0}, -1}, {{7 + 400'000, 400'000, 0}, 1e-6}}},
        {"counters that go back (another socket) start again",
         {{{9 * kMiB, 90'000, 0}, -1}, {{1000, 10, 0}, -1}, {{1000 + 4 * kMiB, 10, 0}, 0}}},
    };
    for (const Case& c : cases) {
        LinkPace pace;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const std::optional<double> got = pace.update(c.steps[i].counters);
            if (c.steps[i].secondsPerByte < 0) {
                EXPECT_FALSE(got) << c.name << ", step " << i;
            } else {
                ASSERT_TRUE(got) << c.name << ", step " << i;
                EXPECT_NEAR(*got, c.steps[i].secondsPerByte, c.steps[i].secondsPerByte * 1e-9 + 1e-15)
                    << c.name << ", step " << i;
            }
        }
    }
}

// On a link far faster than compression, compressible messages go out raw
// once the link has been measured, but for the occasional probe that keeps
// the measurement current; on a slow link they are compressed. Either way
// every frame decodes to what was sent.
TEST(Framing, AFastLinkSendsRawAndASlowLinkCompresses) {
    for (const double rate : {1e12, 1e6}) {
        RatedTransport tx(rate);
        std::vector<std::string> sent;
        int compressed = 0, measured = 0, compressedMeasured = 0;
        for (uint32_t i = 0; i < 400; ++i) {
            Message m = makeTestMessage(65536, Fill::Mixed, i);
            sent.push_back(bytesOf(m));
            const size_t before = tx.output.size();
            // Past two windows of the pace's bytes the first has closed
            // whatever the compression made of them.
            const bool linkMeasured = before >= 2 * framing::LinkPace::kWindowBytes;
            ASSERT_TRUE(tx.sendMsg(m, false));
            const bool packed = framing::readPrefix(tx.output.data() + before).compressedSize != 0;
            compressed += packed;
            measured += linkMeasured;
            compressedMeasured += linkMeasured && packed;
        }
        if (rate > 1e9) {
            EXPECT_GE(compressed, 1) << "a link not measured yet counts as slow";
            ASSERT_GE(measured, 200);
            EXPECT_LE(compressedMeasured, 1 + measured / int(Transport::kCompressionProbeInterval));
        } else {
            // All but the few windows that measure the other way again.
            EXPECT_GE(compressed, 360);
        }
        expectFramesDecodeTo(tx.output, sent);
    }
}
