/*
 * Emulates a camera that streams over one bulk endpoint. The constructor builds the descriptors,
 * class requests negotiate a format through settle(), and a commit sets the size, the interval and
 * the first due time. From then on in() cuts the current frame into payloads, one per request, and
 * begins the next frame once it is due. A pacing thread sleeps until that moment and calls
 * dataReady, so that requests already waiting are served. They share the stream state under the
 * mutex, and `wake` rouses the thread after a commit, at the end of a frame and on shutdown.
 */
#include "SimUvcGadget.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "TestFrames.h"

namespace sim {

namespace {

using usbmodel::append16;

void append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Video class request codes and control selectors.
enum : uint8_t { kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84, kGetLen = 0x85,
                 kGetInfo = 0x86, kGetDef = 0x87 };
enum : uint8_t { kProbe = 1, kCommit = 2 };
constexpr uint8_t kStreamingInterface = 1;
constexpr size_t kControlSize = 26;  // the probe/commit block of class version 1.0

// Two bytes per pixel is the exact size of a YUYV frame; for MJPEG it serves as the announced
// maximum.
uint32_t frameBytes(const UvcGadget::FrameSize& s) { return uint32_t(s.width) * s.height * 2; }

// A frame descriptor (MJPEG 0x07, uncompressed 0x05) with discrete intervals.
std::vector<uint8_t> frameDescriptor(uint8_t subtype, uint8_t index, const UvcGadget::FrameSize& s) {
    // The fixed part is 26 bytes and each interval adds four, so a size with two intervals gives a
    // length of 34.
    std::vector<uint8_t> d = {uint8_t(26 + 4 * s.intervals.size()), 0x24, subtype, index, 0};
    append16(d, s.width);
    append16(d, s.height);
    // Bits per second at 30 frames: 320x240 gives 153600 * 8 * 30 = 36864000. The same figure is
    // given as minimum and maximum rate.
    const uint32_t bits = frameBytes(s) * 8 * 30;
    append32(d, bits);
    append32(d, bits);
    append32(d, frameBytes(s));
    append32(d, s.intervals.front());
    d.push_back(uint8_t(s.intervals.size()));
    for (uint32_t i : s.intervals) append32(d, i);
    return d;
}

}  // namespace

// An interval of 333333 units of 100 ns is about 30 frames a second, 666666 about 15. The position
// in the list plus one is the frame index the host asks for.
const std::vector<UvcGadget::FrameSize> UvcGadget::kMjpegSizes = {{320, 240, {333333, 666666}}, {160, 120, {333333}}};
const UvcGadget::FrameSize UvcGadget::kYuyvSize = {160, 120, {333333}};

UvcGadget::UvcGadget() {
    idProduct = 0x0003;
    product = "Sim Video";
    serial = "VID-0001";
    interfaceClass = 0x0e;
    // Miscellaneous class with an interface association: the usual camera.
    deviceDescriptor = makeDeviceDescriptor(0xef, 64, idVendor, idProduct, 0x02, 0x01);

    std::vector<std::vector<uint8_t>> formats;
    // Each format descriptor must be followed directly by its own frame descriptors, and its frame
    // count must match them.
    formats.push_back({11, 0x24, 0x06, 1, uint8_t(kMjpegSizes.size()), 1, 1, 0, 0, 0, 0});
    for (size_t i = 0; i < kMjpegSizes.size(); ++i) formats.push_back(frameDescriptor(0x07, uint8_t(i + 1), kMjpegSizes[i]));
    formats.push_back({27, 0x24, 0x04, 2, 1,
                       'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
                       16, 1, 0, 0, 0, 0});
    formats.push_back(frameDescriptor(0x05, 1, kYuyvSize));

    // Input header: two formats, bulk endpoint 0x81, linked to output terminal 2.
    std::vector<uint8_t> input = {15, 0x24, 0x01, 2, 0, 0, 0x81, 0, 2, 0, 0, 0, 1, 0, 0};
    // The total covers the input header and all format and frame descriptors: 15 + 11 + 34 + 30 +
    // 27 + 30 = 147, stored low byte first. It has to be patched in before `input` is copied into
    // `parts`.
    size_t total = input.size();
    for (const auto& f : formats) total += f.size();
    input[4] = uint8_t(total);
    input[5] = uint8_t(total >> 8);

    // The 40 is written by hand, so it must change with any descriptor added to the video control
    // interface.
    std::vector<uint8_t> header = {13, 0x24, 0x01, 0x00, 0x01, 40, 0};  // class 1.0, 13 + 18 + 9 bytes
    append32(header, 48000000);
    header.insert(header.end(), {1, kStreamingInterface});

    std::vector<std::vector<uint8_t>> parts = {
        {8, 0x0b, 0, 2, 0x0e, 0x03, 0, 0},                                // interface association
        {9, 4, 0, 0, 0, 0x0e, 0x01, 0, 0},                                // video control, no endpoint
        header,
        {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},  // camera terminal 1, no controls
        {9, 0x24, 0x03, 2, 0x01, 0x01, 0, 1, 0},                          // streaming output terminal 2
        {9, 4, kStreamingInterface, 0, 1, 0x0e, 0x02, 0, 0},              // video streaming, one setting
        input};
    parts.insert(parts.end(), formats.begin(), formats.end());
    parts.push_back(usbmodel::endpoint(0x81, 2, 512, 0));
    configurations.push_back(makeConfiguration(2, parts));

    // Started last, when everything the thread reads is in place; it sleeps until a commit.
    pacing = std::thread(&UvcGadget::pacingThreadRoutine, this);
}

UvcGadget::~UvcGadget() {
    {
        // Setting the flag under the mutex keeps the thread from missing the wake between its test
        // and its wait. The lock must be gone before join(), as the thread needs it to leave the
        // wait.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    pacing.join();
}

// Turns any request into one the device can serve. Unknown format or frame numbers become 1, and
// an empty request yields the defaults: MJPEG, 320x240, interval 333333. Bytes beyond 26 are cut
// off, and fields not overwritten below are returned as they came.
std::vector<uint8_t> UvcGadget::settle(const std::vector<uint8_t>& requested) const {
    std::vector<uint8_t> p(kControlSize, 0);
    std::copy_n(requested.begin(), std::min(requested.size(), kControlSize), p.begin());
    uint8_t format = p[2], frameIndex = p[3];
    if (format < 1 || format > 2) format = 1;
    const std::vector<FrameSize> sizes = format == 1 ? kMjpegSizes : std::vector<FrameSize>{kYuyvSize};
    if (frameIndex < 1 || frameIndex > sizes.size()) frameIndex = 1;
    const FrameSize& size = sizes[frameIndex - 1];
    // The listed interval nearest to the one asked for.
    const uint32_t asked = get32(p, 4);
    // Asked for 600000 at 320x240, the distances are 266667 and 66666, so 666666 is chosen. The
    // signed 64-bit arithmetic keeps the differences from wrapping.
    uint32_t chosen = size.intervals.front();
    for (uint32_t i : size.intervals)
        if (std::llabs(int64_t(i) - asked) < std::llabs(int64_t(chosen) - asked)) chosen = i;
    p[2] = format;
    p[3] = frameIndex;
    put32(p, 4, chosen);
    put32(p, 18, frameBytes(size));
    put32(p, 22, kMaxPayload);
    return p;
}

std::optional<Gadget::Answer> UvcGadget::classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    const uint8_t type = setup[0], request = setup[1], selector = setup[3], interface = setup[4];
    if ((type != 0x21 && type != 0xa1) || interface != kStreamingInterface || (selector != kProbe && selector != kCommit))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t>& block = selector == kProbe ? probe : commit;
    if (type == 0x21) {
        if (request != kSetCur || out.size() < kControlSize) return std::nullopt;
        // The settled block is stored, not the host's own, so a later GET_CUR shows what the
        // device chose.
        block = settle(out);
        if (selector == kCommit) {
            committed = block[2] == 1;  // only MJPEG is ever sent
            // settle() keeps the frame number at 1 or more, so the subtraction cannot wrap. After
            // a YUYV commit the size set here goes unused, because in() returns nothing while
            // `committed` is false.
            const FrameSize& size = kMjpegSizes[std::min<size_t>(block[3], kMjpegSizes.size()) - 1];
            width = size.width;
            height = size.height;
            interval = std::chrono::nanoseconds(int64_t(get32(block, 4)) * 100);
            // A new stream starts on a whole frame.
            sending = false;
            offset = 0;
            nextDue = std::chrono::steady_clock::now();
            // Forgets the last announcement. Otherwise a commit made when the current sequence was
            // already announced would leave the pacing thread asleep.
            kickedFor = std::numeric_limits<uint64_t>::max();
            wake.notify_all();
        }
        return Answer{};
    }
    switch (request) {
        case kGetCur: return Answer{0, block.empty() ? settle({}) : block};
        case kGetMin:
        case kGetMax:
        case kGetDef: return Answer{0, settle({})};
        case kGetRes: return Answer{0, std::vector<uint8_t>(kControlSize, 0)};
        case kGetLen: return Answer{0, {uint8_t(kControlSize), 0}};
        case kGetInfo: return Answer{0, {0x03}};
        default: return std::nullopt;
    }
}

// Caller holds the mutex. Frame 9 reuses the JPEG of frame 1, since both leave 1 modulo 8; 8 being
// even, the frames sharing an entry also agree on having tables. The returned reference stays
// valid as the map grows.
const std::vector<uint8_t>& UvcGadget::jpegFor(uint16_t w, uint16_t h, uint64_t n) {
    // Eight pictures (the band's grey levels); the even ones without Huffman tables.
    const auto key = std::make_pair(uint32_t(w) << 16 | h, n % 8);
    auto it = encoded.find(key);
    if (it == encoded.end()) {
        std::vector<uint8_t> jpeg = testframes::encodeJpeg(testframes::pattern(w, h, n), w, h);
        if (n % 2 == 0) jpeg = testframes::withoutHuffmanTables(jpeg);
        it = encoded.emplace(key, std::move(jpeg)).first;
    }
    return it->second;
}

std::optional<std::vector<uint8_t>> UvcGadget::in(uint8_t endpoint, uint32_t length) {
    // A payload needs its two header bytes and room for at least one byte of data.
    if (endpoint != 0x81 || length < 3) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    if (!committed) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!sending) {
        if (now < nextDue) return std::nullopt;  // the request waits for the next frame
        frame = jpegFor(width, height, ++sequence);
        offset = 0;
        sending = true;
        frameId ^= 1;
        // The schedule advances from the due time, not from now: a frame due at 0 ms but fetched
        // at 10 ms leaves the next one due at about 33 ms, so small delays do not add up.
        nextDue += interval;
        if (nextDue < now) nextDue = now + interval;  // far behind: no burst to catch up
    }
    // A full request carries 4094 data bytes after the header, so a 10000-byte frame goes out as
    // 4094, 4094 and 1812.
    const size_t chunk = std::min<size_t>(std::min(length, kMaxPayload) - 2, frame.size() - offset);
    std::vector<uint8_t> payload = {2, uint8_t(0x80 | frameId)};  // header length, end of header, frame id
    payload.insert(payload.end(), frame.begin() + long(offset), frame.begin() + long(offset + chunk));
    offset += chunk;
    if (offset == frame.size()) {
        payload[1] |= 0x02;  // end of frame
        sending = false;
        ++sent;
        wake.notify_all();
    }
    return payload;
}

void UvcGadget::pacingThreadRoutine() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // There is nothing to announce without a commit, in the middle of a frame, or when this
        // sequence was announced already. in() raises the sequence as it starts a frame, which
        // allows the next announcement.
        if (!committed || sending || kickedFor == sequence) {
            wake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < nextDue) {
            wake.wait_until(lock, nextDue);
            continue;
        }
        // A frame is due: requests the kernel left waiting take it now.
        kickedFor = sequence;
        // dataReady leads back to in(), which takes the mutex, so holding it here would deadlock.
        // The state may change meanwhile, hence the loop tests everything again.
        lock.unlock();
        if (dataReady) dataReady();
        lock.lock();
    }
}

}  // namespace sim
