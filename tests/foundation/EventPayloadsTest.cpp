/*
 * Checks that payload objects own what they carry, so that an event can outlive the sender's data.
 * The tests build payloads from heap storage, copy them, free or overwrite the source and then
 * read the copies. Others feed in empty, negative or null buffers, read records at the edges of
 * their bounds and pin default values and message box styles. The last one sends a buffer through
 * the real bus and reads it after the sender's bytes are gone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "BusHarness.h"
#include "Payloads.h"

namespace {

// Fills the bytes with 1, 2, 3 and so on, wrapping from 255 to 0. For n = 300 the last byte is 44,
// so a shifted or shortened copy does not compare equal.
std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(1));
    return v;
}

// The classes that own a buffer: the copy must stand alone once the source
// and the sender's bytes are gone (run under ASan to make a shared buffer fail loudly).
TEST(EventPayloadsTest, OwnedBuffersAreCopiedDeeply) {
    auto bytes = std::make_unique<std::vector<uint8_t>>(pattern(300));
    const std::vector<uint8_t> want = *bytes;

    auto request = std::make_unique<EncryptedRequest>(bytes->data(), 300, 5u);
    auto admin = std::make_unique<StartServerAdminPayload>(bytes->data(), 300, 6u, "srv");
    auto response = std::make_unique<RemoteExecResponse>(bytes->data(), 300);
    // Two records of 130 bytes take 260 of the 300 bytes available, which is why the copy is
    // compared with the first 260 only.
    auto gadgets = std::make_unique<AvailableGadgetsPayload>(7, 8, 2, bytes->data());
    bytes.reset();

    EncryptedRequest requestCopy(*request);
    // This payload goes through default construction and assignment, the others through the copy
    // constructor, so both ways of copying are covered.
    StartServerAdminPayload adminCopy;
    adminCopy = *admin;
    RemoteExecResponse responseCopy(*response);
    AvailableGadgetsPayload gadgetsCopy(*gadgets);
    // The originals go before the copies are read. A copy that shared their buffer would now point
    // to freed memory.
    request.reset();
    admin.reset();
    response.reset();
    gadgets.reset();

    EXPECT_EQ(requestCopy.data, want);
    EXPECT_EQ(requestCopy.size(), 300);
    EXPECT_EQ(requestCopy.connectionId, 5u);
    EXPECT_EQ(adminCopy.data, want);
    EXPECT_EQ(adminCopy.serverName, "srv");
    EXPECT_EQ(responseCopy.data, want);
    EXPECT_EQ(gadgetsCopy.count(), 2);
    EXPECT_EQ(gadgetsCopy.targets, std::vector<uint8_t>(want.begin(), want.begin() + 260));
}

TEST(EventPayloadsTest, EmptyAndNegativeBuffersHoldNothing) {
    const uint8_t some[4] = {1, 2, 3, 4};
    // A zero count, a null pointer with a positive count or length, and a negative count or length
    // all have to end as an empty payload.
    EXPECT_EQ(AvailableGadgetsPayload(1, 2, 0, some).count(), 0);
    EXPECT_EQ(AvailableGadgetsPayload(1, 2, 3, nullptr).count(), 0);
    EXPECT_EQ(AvailableGadgetsPayload(1, 2, -1, some).count(), 0);
    EXPECT_EQ(EncryptedRequest(some, -5, 1).size(), 0);
    EXPECT_EQ(RemoteExecResponse(nullptr, 10).size(), 0);
    AvailableGadgetsPayload none(1, 2, 0, nullptr), copy(none);
    EXPECT_TRUE(copy.targets.empty());
}

TEST(EventPayloadsTest, GadgetRecordsAreReadWithinTheirBounds) {
    // A record is a two-byte id, low byte first, followed by a 128-byte name field. The bytes 0x34
    // and 0x12 therefore read as 0x1234.
    std::vector<uint8_t> records(2 * AvailableGadgetsPayload::kRecordSize, 'x');  // no terminator anywhere
    records[0] = 0x34;
    records[1] = 0x12;
    const char name[] = "Second server";
    records[130] = 0x02;
    records[131] = 0x00;
    std::memcpy(&records[132], name, sizeof name);
    // sizeof counts the terminator, so 14 bytes are copied and the second name ends there,
    // although the rest of its field is filled with 'x'.
    const AvailableGadgetsPayload p(1, 2, 2, records.data());

    EXPECT_EQ(p.targetConnectionId(0), 0x1234);
    // The name fills its field without a terminator, so reading has to stop at the field's end and
    // not run on into the next record.
    EXPECT_EQ(p.targetName(0), wxString(128, 'x'));
    EXPECT_EQ(p.targetConnectionId(1), 2);
    EXPECT_EQ(p.targetName(1), "Second server");
    // Valid indexes are 0 and 1. One past the end gives id 0, and a negative index gives an empty
    // name.
    EXPECT_EQ(p.targetConnectionId(2), 0);
    EXPECT_EQ(p.targetName(-1), "");
}

TEST(EventPayloadsTest, MessageBoxStyles) {
    // The styles are the wxOK flag, 4, plus one icon flag: 512 for an error, 2048 for information
    // and 256 for a warning.
    EXPECT_EQ(MessageBoxEvent("oops").style, 516);  // OK button, error icon
    EXPECT_EQ(MessageBoxEvent("fine", MessageBoxEvent::kInformation).style, 2052);
    EXPECT_EQ(MessageBoxEvent::kWarning, 260);
    EXPECT_EQ(MessageBoxEvent().style, 0);
}

TEST(EventPayloadsTest, LogItemKeepsItsOwnRecordInformation) {
    auto file = std::make_unique<std::string>("Source.cpp");
    auto func = std::make_unique<std::string>("doThing");
    // wxLogRecordInfo stores the bare pointers it is given. The item must therefore copy both
    // strings, as they are freed before it is read.
    wxLogRecordInfo info(file->c_str(), 12, func->c_str(), nullptr);
    info.timestampMS = 1234;
    info.StoreValue("key", wxString("value"));
    auto item = std::make_unique<LogItemEvent>(wxLOG_Warning, "careful", info);
    file.reset();
    func.reset();

    LogItemEvent copy(*item);
    LogItemEvent assigned;
    assigned = copy;
    item.reset();

    for (const LogItemEvent* e : {&copy, &assigned}) {
        EXPECT_EQ(e->level, static_cast<wxLogLevel>(wxLOG_Warning));
        EXPECT_EQ(e->message, "careful");
        EXPECT_STREQ(e->info.filename, "Source.cpp");
        EXPECT_STREQ(e->info.func, "doThing");
        EXPECT_EQ(e->info.component, nullptr);
        EXPECT_EQ(e->info.line, 12);
        EXPECT_EQ(e->info.timestampMS, 1234);
        wxString value;
        EXPECT_TRUE(e->info.GetStrValue("key", &value));
        EXPECT_EQ(value, "value");
    }
    // Equal pointers would mean that two items share one string, which would dangle once either of
    // them freed it.
    EXPECT_NE(copy.info.filename, assigned.info.filename);
}

TEST(EventPayloadsTest, DefaultsAreEmpty) {
    EXPECT_FALSE(ZelvioRendezvousConnectionAvailablePayload().socket.holdsObject());
    EXPECT_FALSE(AppExitRequestPayload().askIfBusy);
    EXPECT_EQ(OSDeviceAddedPayload().vhciPort, 0);
}

TEST(EventPayloadsTest, BufferPayloadCrossesTheBusAfterTheSenderLetItGo) {
    bus::Bindings bindings;
    struct Receiver {
        // Keeps a copy of the payload beyond the handler call, since the event itself is gone once
        // it has been handled.
        std::optional<EncryptedRequest> got;
        void on(wxThreadEvent& e) { got = bus::payloadIf<EncryptedRequest>(e); }
    } receiver;
    bindings.bind(EventId::SendRemoteExec, &Receiver::on, &receiver);
    {
        std::vector<uint8_t> bytes = pattern(1000);
        EncryptedRequest request(bytes.data(), static_cast<int32_t>(bytes.size()), 9u);
        ASSERT_TRUE(bus::post<EventId::SendRemoteExec>(request));
        // Overwrites the sender's bytes before the event is pumped, so a payload that only pointed
        // to them would not match the pattern.
        std::fill(bytes.begin(), bytes.end(), 0);
    }
    ASSERT_TRUE(testbus::pumpUntil([&] { return receiver.got.has_value(); }));
    EXPECT_EQ(receiver.got->data, pattern(1000));
    EXPECT_EQ(receiver.got->connectionId, 9u);
}

}  // namespace
