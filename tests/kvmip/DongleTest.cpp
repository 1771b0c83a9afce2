// The serial adapter base against the adapter simulator on a pty pair: the
// start-up exchange, state reports and requests, a long exchange through a
// lossy line, silence and hang-up, baud changes, and how fast an adapter
// can be deleted whatever it is doing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include <boost/asio/error.hpp>

#include "DongleFixture.h"

namespace kvmtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes counterBytes(uint32_t n) {
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}
uint32_t counterOf(const Bytes& b) {
    return b.size() < 4 ? 0xFFFFFFFF : b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

void postRequest(EventId id, uint16_t connectionId, uint32_t address, int32_t value = 0) {
    bus::post(id, KVMIPDongleRequestPayload(connectionId, address, value, wxString()));
}

TEST(Dongle, StartUpSendsInitOnceAndPostsOnlyRealStateChanges) {
    DongleRig rig;
    rig.sim.setVersion(4, 5, 6);
    rig.sim.setState(0x01);  // alive, host not started yet
    rig.start();

    // State 1 is answered with frame 0 instead of an event; the adapter then
    // reports 3, which is posted.
    ASSERT_TRUE(rig.waitForState(0x03));
    EXPECT_EQ(rig.sim.count(DONGLE_FRAME_INIT), 1u);
    EXPECT_EQ(rig.states(), std::vector<uint8_t>{0x03});
    EXPECT_EQ(rig.dongle->getVersionMajor(), 4);
    EXPECT_EQ(rig.dongle->getVersionMinor(), 5);
    EXPECT_EQ(rig.dongle->getVersionRevision(), 6);

    // The same state again changes nothing; a new one is posted once, in
    // either report frame. (The simulator answers keep-alives with 0x0F too.)
    rig.sim.setState(0x0F);
    rig.sim.sendFrame(DONGLE_FRAME_STATE, {0x03});
    rig.sim.sendFrame(DONGLE_FRAME_ALIVE_STATE, {0x07});
    rig.sim.sendFrame(DONGLE_FRAME_STATE, {0x07});
    rig.sim.sendFrame(DONGLE_FRAME_STATE, {0x0F});
    ASSERT_TRUE(rig.waitForState(0x0F));
    EXPECT_EQ(rig.states(), (std::vector<uint8_t>{0x03, 0x07, 0x0F}));

    // Keep-alives flow and are answered (the answers are the same state).
    EXPECT_TRUE(rig.sim.waitFor([&] { return rig.sim.count(DONGLE_FRAME_KEEPALIVE) >= 1; }, 5s));

    // Frames the base does not handle go to the adapter kind; short base
    // frames are refused with a record and change nothing.
    testbus::LogCapture log;
    rig.sim.sendFrame(DONGLE_FRAME_VERSION, {9});
    rig.sim.sendFrame(DONGLE_FRAME_STATE, {});
    rig.sim.sendFrame(DONGLE_FRAME_GPIO_LEVEL, {0x3B});
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.dongle->frameCount() == 1; }));
    EXPECT_EQ(rig.dongle->frames()[0], std::make_pair(uint8_t{DONGLE_FRAME_GPIO_LEVEL}, Bytes{0x3B}));
    EXPECT_EQ(rig.dongle->getVersionMajor(), 4);
    EXPECT_EQ(rig.dongle->getDongleState(), 0x0F);
    testbus::pump();
    EXPECT_TRUE(log.contains("sent frame 1 with 1 bytes, too short"));
    EXPECT_TRUE(log.contains("sent frame 9 with 0 bytes, too short"));
}

TEST(Dongle, StateRequestsAreAnsweredByTheAddressedAdapterOnly) {
    testbus::EventRecorder replies{EventId::DongleStateReply};
    // Placeholder records: events bound, no port, no threads.
    RecordingDongle first(adapterRecord("/nonexistent/tty", Dongle::kNoIOSerial, 7, 1));
    RecordingDongle second(adapterRecord("/nonexistent/tty", Dongle::kNoIOSerial, 7, 2));
    EXPECT_FALSE(first.isIOOpen());
    EXPECT_FALSE(second.isIOOpen());

    // `second` was bound last and sees the request first; it must pass it on.
    postRequest(EventId::DongleStateRequest, 7, 1);
    postRequest(EventId::DongleStateRequest, 7, 3);
    ASSERT_TRUE(testbus::pumpUntil([&] { return replies.count(EventId::DongleStateReply) >= 1; }));
    testbus::pump();
    const auto answers = replies.payloads<KVMIPDongleStatePayload>(EventId::DongleStateReply);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].address, 1u);
    EXPECT_EQ(answers[0].state, KVMAdapterState::NotReported);
}

TEST(Dongle, QueryReachesTheAdapterAndItsAnswerTheAdapterKind) {
    DongleRig rig;
    rig.sim.setResponder([](uint8_t id, const Bytes&) {
        std::vector<std::pair<uint8_t, Bytes>> replies;
        if (id == DONGLE_FRAME_QUERY) replies.emplace_back(DONGLE_FRAME_GET_USER_SETTINGS_ACK, Bytes{'o', 'k'});
        return replies;
    });
    rig.start();
    ASSERT_TRUE(rig.sim.waitFor([&] { return rig.sim.opens() == 1; }));
    postRequest(EventId::DongleQuery, kConnectionId, kAddress + 1);
    postRequest(EventId::DongleQuery, kConnectionId, kAddress);
    testbus::pump();
    ASSERT_TRUE(rig.sim.waitFor([&] { return rig.sim.count(DONGLE_FRAME_QUERY) == 1; }));
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.dongle->frameCount() == 1; }));
    EXPECT_EQ(rig.dongle->frames()[0].second, (Bytes{'o', 'k'}));
}

TEST(Dongle, AtxAdapterAnswersGpioReads) {
    DongleRig rig(AdapterSimulator::Kind::ATX);
    rig.sim.setGpioLevel(27, true);
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));
    const Bytes readPin27 = {2, 0, 27, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes readPin28 = {2, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0};
    rig.dongle->queueFrame(DONGLE_FRAME_GPIO_COMMAND, readPin27.data(), 11);
    rig.dongle->queueFrame(DONGLE_FRAME_GPIO_COMMAND, readPin28.data(), 11);
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.dongle->frameCount() == 2; }));
    const auto frames = rig.dongle->frames();
    EXPECT_EQ(frames[0], std::make_pair(uint8_t{DONGLE_FRAME_GPIO_LEVEL}, Bytes{0x3B}));
    EXPECT_EQ(frames[1], std::make_pair(uint8_t{DONGLE_FRAME_GPIO_LEVEL}, Bytes{0x1C}));
}

// 10,000 frames each way through a line that loses one frame in ten, ACKs
// included. The simulator resends after 1 ms and asks for missing frames at
// once, so the exchange takes seconds; the client keeps its own timings.
TEST(Dongle, TenThousandFramesEachWayThroughALossyLineArriveOnceAndInOrder) {
    constexpr uint32_t kFrames = 10000;
    DongleRig rig;
    rig.sim.setRetransmit(1ms);
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));
    testbus::LogCapture log;
    rig.sim.setDropPercent(10, 28);

    for (uint32_t i = 0; i < kFrames; ++i) rig.sim.sendFrame(DONGLE_FRAME_HID_REPORT_ISSUE, counterBytes(i));
    // The client's FIFO holds 128 frames and drops what does not fit, so the
    // producer stays within it.
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(rig.sim.waitFor([&] { return i < rig.sim.count(DONGLE_FRAME_KEYBOARD) + 64; }, 20s)) << i;
        const Bytes payload = counterBytes(i);
        rig.dongle->queueFrame(DONGLE_FRAME_KEYBOARD, payload.data(), static_cast<uint8_t>(payload.size()));
    }
    ASSERT_TRUE(rig.sim.waitFor(
        [&] { return rig.sim.count(DONGLE_FRAME_KEYBOARD) == kFrames && rig.dongle->frameCount() >= kFrames; }, 30s));
    rig.sim.setDropPercent(0);

    std::vector<uint32_t> toAdapter, toClient;
    for (const auto& r : rig.sim.received())
        if (r.minId == DONGLE_FRAME_KEYBOARD) toAdapter.push_back(counterOf(r.payload));
    for (const auto& [id, payload] : rig.dongle->frames())
        if (id == DONGLE_FRAME_HID_REPORT_ISSUE) toClient.push_back(counterOf(payload));
    std::vector<uint32_t> expected(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) expected[i] = i;
    EXPECT_EQ(toAdapter, expected);
    EXPECT_EQ(toClient, expected);
    testbus::pump();
    EXPECT_FALSE(log.contains("Failed to queue min frame!"));
}

TEST(Dongle, DamagedInputFromTheAdapterIsDroppedAndTheLinkGoesOn) {
    DongleRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));
    const uint8_t id = DONGLE_FRAME_HID_REPORT_ISSUE;

    rig.sim.sendCorruptFrame(id, {0xE1});
    rig.sim.sendFrameCutByStart(id, {0xE2, 0xAA, 0xAA, 0xE2}, {2});
    rig.sim.sendAck(200, 250);  // acknowledges frames never sent
    rig.sim.sendUnsequenced(id, {3});
    rig.sim.sendFrame(id, {4});
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.dongle->frameCount() >= 3; }));
    auto frames = rig.dongle->frames();
    std::vector<uint8_t> got;
    for (const auto& f : frames) got.push_back(f.second.at(0));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint8_t>{2, 3, 4}));

    // After a RESET both ends number from 0 again, and frames go both ways.
    rig.sim.sendReset();
    rig.sim.sendFrame(id, {5});
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.dongle->frameCount() == 4; }));
    EXPECT_EQ(rig.dongle->frames().back().second, Bytes{5});
    const uint8_t query[] = {7};
    rig.dongle->queueFrame(DONGLE_FRAME_SET_USER_SETTINGS, query, 1);
    EXPECT_TRUE(rig.sim.waitFor([&] { return rig.sim.count(DONGLE_FRAME_SET_USER_SETTINGS) == 1; }));
    EXPECT_TRUE(rig.dongle->isIOOpen());
}

TEST(Dongle, SilenceGivesLostContactAndAReopenThatSucceeds) {
    DongleRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));
    ASSERT_EQ(rig.sim.opens(), 1u);

    rig.sim.setSilent(true, /*untilReopen=*/true);
    const auto silentFrom = Clock::now();
    ASSERT_TRUE(rig.waitForState(KVMAdapterState::LostContact, 30s));
    const auto after = Clock::now() - silentFrom;
    // Whole seconds of silence, checked once a second: 2 to 4 s on an idle
    // machine. Never sooner; later is a busy machine's doing, not the judge's.
    EXPECT_GE(after, 1900ms);
    // The restart request follows the state change.
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.events.count(EventId::RestartDongleIO) == 1; }));

    // The restart closes and reopens the port; the adapter greets again.
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.states().size() == 3; }, 5s));
    EXPECT_EQ(rig.states(), (std::vector<uint8_t>{0x03, KVMAdapterState::LostContact, 0x03}));
    EXPECT_EQ(rig.sim.opens(), 2u);
    EXPECT_TRUE(rig.dongle->isIOOpen());
}

TEST(Dongle, AClosedMasterEndsInTheDroppedRecordAfterSixTries) {
    testbus::LogCapture log;
    DongleRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));

    rig.sim.hangUp();
    ASSERT_TRUE(rig.waitForState(KVMAdapterState::LostContact, 8s));
    const std::string dropped = "Dongle " + rig.sim.slavePath() + " dropped timed out after 3 sec with multiple retries";
    ASSERT_TRUE(testbus::pumpUntil([&] { return log.contains(dropped); }, 8s));
    EXPECT_FALSE(rig.dongle->isIOOpen());
    EXPECT_EQ(rig.dongle->getDongleState(), KVMAdapterState::NotReported);

    std::size_t opens = 0;
    for (const auto& line : log.lines) opens += line.find("opening dongle " + rig.sim.slavePath()) != std::string::npos;
    EXPECT_EQ(opens, 6u);
    // The hang-up itself is the end of the port, not an error worth a
    // record. A terminal whose other side closed reads as the end, or, when
    // the read comes before the kernel has finished the hang-up, as EIO,
    // which is recorded like any error but the end and a vanished device.
    for (const auto& line : log.lines)
        if (line.find("reading dongle") != std::string::npos) {
            EXPECT_NE(line.find("Error 5 reading dongle"), std::string::npos) << line;
        }
}

TEST(Dongle, SetBaudChangesTheLineAndRestartsTheLink) {
    DongleRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForState(0x03));
    ASSERT_NE(rig.sim.lineSpeed(), 115200u);

    postRequest(EventId::SetDongleBaud, kConnectionId, kAddress, 115200);
    testbus::pump();
    // Its own open for the baud rate, then the link's reopen.
    ASSERT_TRUE(rig.sim.waitFor([&] { return rig.sim.opens() == 3; }));
    EXPECT_EQ(rig.sim.lineSpeed(), 115200u);
    ASSERT_TRUE(testbus::pumpUntil([&] { return rig.states().size() == 2; }));
    EXPECT_TRUE(rig.dongle->isIOOpen());
    const auto before = rig.sim.count(DONGLE_FRAME_QUERY);
    postRequest(EventId::DongleQuery, kConnectionId, kAddress);
    testbus::pump();
    EXPECT_TRUE(rig.sim.waitFor([&] { return rig.sim.count(DONGLE_FRAME_QUERY) == before + 1; }));
}

// Deleting an adapter wakes every wait instead of sleeping it out: the
// keep-alive and watchdog seconds, the 10 ms poll, the half-second pause
// between reopen attempts.
TEST(Dongle, DeletionReturnsPromptlyWhateverTheAdapterIsDoing) {
    struct Case {
        const char* name;
        std::function<void(DongleRig&)> prepare;
    };
    const std::vector<Case> cases = {
        {"placeholder without I/O",
         [](DongleRig& rig) {
             rig.dongle = std::make_unique<RecordingDongle>(adapterRecord("/nonexistent", Dongle::kNoIOSerial));
         }},
        {"link running", [](DongleRig& rig) {
             rig.start();
             ASSERT_TRUE(rig.waitForState(0x03));
         }},
        {"frames flowing both ways", [](DongleRig& rig) {
             rig.start();
             ASSERT_TRUE(rig.waitForState(0x03));
             for (uint32_t i = 0; i < 300; ++i) {
                 rig.sim.sendFrame(DONGLE_FRAME_HID_REPORT_ISSUE, counterBytes(i));
                 const Bytes p = counterBytes(i);
                 rig.dongle->queueFrame(DONGLE_FRAME_KEYBOARD, p.data(), 4);
             }
         }},
        {"restart routine between reopen attempts", [](DongleRig& rig) {
             testbus::LogCapture log;
             rig.start();
             ASSERT_TRUE(rig.waitForState(0x03));
             rig.sim.hangUp();
             postRequest(EventId::RestartDongleIO, kConnectionId, kAddress);
             ASSERT_TRUE(testbus::pumpUntil([&] { return log.contains("opening dongle"); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DongleRig rig;
        c.prepare(rig);
        const auto started = Clock::now();
        rig.dongle.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        RecordProperty(std::string("delete_ms_") + std::to_string(&c - cases.data()), static_cast<int>(took.count()));
        std::cout << "  deleting (" << c.name << ") took " << took.count() << " ms\n";
        // Typically a few milliseconds; the bound leaves room for a loaded
        // machine under sanitizers while staying far below the half-second
        // and one-second waits that a sleeping thread would cost.
        EXPECT_LT(took, 250ms);
    }
}

TEST(Dongle, ReadErrorsAreJudgedByCategoryAndValue) {
    using boost::system::error_code;
    struct Case {
        error_code error;
        bool quiet;
    };
    const std::vector<Case> cases = {
        {boost::asio::error::eof, true},                               // hang-up: misc category, value 2
        {error_code(ENXIO, boost::system::system_category()), true},   // device gone, value 6
        {error_code(ENOENT, boost::system::system_category()), false}, // value 2, but another category
        {error_code(EIO, boost::system::system_category()), false},
        {boost::asio::error::not_found, false},                        // misc, value 3
        {boost::asio::error::fd_set_failure, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isQuietDongleReadError(c.error), c.quiet) << c.error.message();
}

}  // namespace
}  // namespace kvmtest
