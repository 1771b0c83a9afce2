// This client's record of its use of each device, driven as the application,
// the links and the control channel drive it: a second ask joins the first,
// the driver is handed a device once, a let-go covers every state after the
// ask (the hold included, before or after the server's record of it), each
// ticket hears only its own request's end, and a command that gives up
// leaves nothing held for it.

#include <gtest/gtest.h>

#include <vector>

#include "DeviceUses.h"

namespace {

using Phase = DeviceUses::Phase;
using Answer = DeviceUses::Answer;
using Cover = DeviceUses::Cover;
using Asker = DeviceUses::Asker;
using Joined = DeviceUses::Joined;
using Outcome = DeviceUses::Outcome;

constexpr uint16_t kLink = 3;
constexpr uint32_t kDevice = 0x10001;

// A device's use, stepped as the parts of the client step it.
struct Use {
    DeviceUses uses;
    std::vector<Phase> seen;  // every phase the change callback read

    Use() {
        // Read back inside the callback: it runs outside the record's lock.
        uses.setChangeCallback([this](uint16_t link, uint32_t address) { seen.push_back(uses.phase(link, address)); });
    }
    DeviceUses::Asked ask(bool automatic = false, Asker asker = Asker::Lasting) {
        return uses.ask(kLink, kDevice, automatic, asker);
    }
    DeviceUses::Departure depart() { return uses.depart(kLink, kDevice); }
    DeviceUses::Verdict answer(Answer a = Answer::Bound) { return uses.answered(kLink, kDevice, a); }
    Phase phase() const { return uses.phase(kLink, kDevice); }
};

TEST(DeviceUsesTest, ASecondAskJoinsTheFirstAndTheDeviceIsHandedToTheDriverOnce) {
    Use u;
    const DeviceUses::Asked first = u.ask();
    EXPECT_EQ(first.joined, Joined::New);
    EXPECT_EQ(u.phase(), Phase::Asked);
    // Before and after it went out, a second ask (the window's, a command's)
    // joins it; only the first goes out.
    const DeviceUses::Asked beforeSent = u.ask(false, Asker::Command);
    EXPECT_EQ(std::tuple(beforeSent.request, beforeSent.joined), std::tuple(first.request, Joined::Request));
    EXPECT_NE(beforeSent.ticket, 0u);
    EXPECT_TRUE(u.depart().send);
    EXPECT_EQ(u.phase(), Phase::Sent);
    const DeviceUses::Asked afterSent = u.ask();
    EXPECT_EQ(std::tuple(afterSent.request, afterSent.joined), std::tuple(first.request, Joined::Request));

    const DeviceUses::Verdict bound = u.answer();
    EXPECT_TRUE(bound.attach);
    EXPECT_EQ(bound.id, first.request);
    EXPECT_EQ(u.phase(), Phase::Attached);
    EXPECT_EQ(u.uses.outcome(beforeSent.ticket), Outcome::Held);
    // Held: an ask joins the hold, nothing waits; a bind nobody waited for
    // (the server answering twice) is not handed to the driver again.
    EXPECT_EQ(u.ask(false, Asker::Command).joined, Joined::Hold);
    EXPECT_FALSE(u.answer().attach);
    EXPECT_EQ(u.phase(), Phase::Attached);

    // Released: letting go until the server's answer ends it.
    u.uses.releasing(kLink, kDevice);
    EXPECT_EQ(u.phase(), Phase::LettingGo);
    EXPECT_EQ(u.ask().joined, Joined::New) << "a request made while the device is let go joined the release";
    u.uses.releaseAnswered(kLink, kDevice, true);
    EXPECT_EQ(u.phase(), Phase::Asked);
    EXPECT_EQ(u.seen, (std::vector<Phase>{Phase::Asked, Phase::Sent, Phase::Attached, Phase::LettingGo,
                                          Phase::Asked}));
}

// A server that binds at once and answers late shows the device held first:
// the request waiting for that answer holds it from then on, and its answer
// hands it to the driver once.
TEST(DeviceUsesTest, TheRecordOfABindBeforeItsAnswerMakesTheHold) {
    Use u;
    const DeviceUses::Asked asked = u.ask(false, Asker::Command);
    u.depart();
    u.uses.recordShows(kLink, kDevice, true);
    EXPECT_EQ(u.phase(), Phase::Bound);
    EXPECT_EQ(u.uses.outcome(asked.ticket), Outcome::Held);
    EXPECT_TRUE(u.uses.holds(kLink, kDevice));
    EXPECT_TRUE(u.answer().attach);
    EXPECT_EQ(u.phase(), Phase::Attached);
    // A record that shows it free or another's ends the hold.
    u.uses.recordShows(kLink, kDevice, false);
    EXPECT_EQ(u.phase(), Phase::None);
}

// What each let-go covers in each state of the device's use: the user's
// (Cover::All) covers everything after the ask; a switch turned off covers
// what auto-use alone asked for, and a hold only until the server's record
// of it has come. `release`: the let-go must have the server release the
// hold itself (nothing else will).
TEST(DeviceUsesTest, ALetGoCoversEveryStateAfterTheAsk) {
    enum class State { Asked, Sent, AnsweredNotActedOn, AttachedBeforeItsRecord, AttachedAndRecorded };
    const struct {
        const char* name;
        State state;
        bool automatic;
        Cover cover;
        bool covered;
        bool release;
        Phase after;
    } cases[] = {
        {"AskedByTheUser", State::Asked, false, Cover::All, true, false, Phase::None},
        {"SentByTheUser", State::Sent, false, Cover::All, true, false, Phase::None},
        {"AnsweredNotActedOn", State::AnsweredNotActedOn, false, Cover::All, true, true, Phase::LettingGo},
        {"AttachedBeforeItsRecord", State::AttachedBeforeItsRecord, false, Cover::All, true, true, Phase::LettingGo},
        {"AttachedAndRecorded", State::AttachedAndRecorded, false, Cover::All, true, true, Phase::LettingGo},
        {"SwitchOffSentForAutoUse", State::Sent, true, Cover::Automatic, true, false, Phase::None},
        {"SwitchOffSentForTheUser", State::Sent, false, Cover::Automatic, false, false, Phase::Sent},
        {"SwitchOffAttachedForAutoUseBeforeItsRecord", State::AttachedBeforeItsRecord, true, Cover::Automatic, true,
         true, Phase::LettingGo},
        {"SwitchOffAttachedForTheUserBeforeItsRecord", State::AttachedBeforeItsRecord, false, Cover::Automatic, false,
         false, Phase::Attached},
        {"SwitchOffAttachedForAutoUseAndRecorded", State::AttachedAndRecorded, true, Cover::Automatic, false, false,
         Phase::Attached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use u;
        const DeviceUses::Id id = u.ask(c.automatic).request;
        if (c.state != State::Asked) u.depart();
        if (c.state >= State::AnsweredNotActedOn) u.answer();
        if (c.state >= State::AttachedBeforeItsRecord) u.uses.actOn(id);
        if (c.state == State::AttachedAndRecorded) u.uses.recordShows(kLink, kDevice, true);
        const DeviceUses::LetGo letGo = u.uses.letGo(kLink, kDevice, c.cover, false);
        EXPECT_EQ(letGo.covered, c.covered);
        EXPECT_EQ(letGo.release, c.release);
        EXPECT_EQ(u.phase(), c.after);
        // The answer a let-go covered is not acted on, and releases nothing
        // more: the let-go's own release does.
        if (c.state == State::AnsweredNotActedOn) {
            const DeviceUses::Late late = u.uses.actOn(id);
            EXPECT_TRUE(late.letGo);
            EXPECT_FALSE(late.release);
        }
        if (c.state == State::Sent && c.covered) {
            const DeviceUses::Verdict v = u.answer();
            EXPECT_TRUE(v.letGo && v.release && !v.attach);
        }
    }
}

// A ticket hears its own request's end: one that joined another's request
// and one whose request went on with a password follow it; a request let go
// ends its tickets so, and never another request's.
TEST(DeviceUsesTest, ATicketEndsWithItsOwnRequest) {
    Use u;
    const DeviceUses::Asked automatic = u.ask(true);
    u.depart();
    u.uses.letGo(kLink, kDevice, Cover::All, true);
    // Asked for after the let-go: a request of its own, not the one let go.
    const DeviceUses::Asked command = u.ask(false, Asker::Command);
    EXPECT_EQ(command.joined, Joined::New);
    EXPECT_NE(command.request, automatic.request);
    EXPECT_TRUE(u.depart().send);
    EXPECT_TRUE(u.answer().letGo);
    EXPECT_FALSE(u.uses.ticketAnswers(command.ticket, automatic.request));
    EXPECT_EQ(u.uses.outcome(command.ticket), Outcome::Pending);
    u.answer();
    EXPECT_TRUE(u.uses.ticketAnswers(command.ticket, command.request));
    EXPECT_EQ(u.uses.outcome(command.ticket), Outcome::Held);

    // A USE with a password, accepted while another request is on its way,
    // joins that request: its ticket takes that request's answer.
    Use p;
    const DeviceUses::Asked other = p.ask();
    p.depart();
    const DeviceUses::Asked withPassword =
        p.uses.askWithPassword(kLink, kDevice, false, false, 0, Asker::Command);
    p.uses.departPassword(kLink, kDevice, withPassword.request);
    p.uses.passwordTaken(kLink, kDevice);
    EXPECT_EQ(p.uses.resume(withPassword.request), DeviceUses::Resumed::Joined);
    EXPECT_TRUE(p.uses.ticketAnswers(withPassword.ticket, other.request));
    p.answer();
    EXPECT_EQ(p.uses.outcome(withPassword.ticket), Outcome::Held);

    // A request answered "password required" goes on under its id: its
    // ticket waits for it still; a cancelled prompt ends it let go.
    Use q;
    const DeviceUses::Asked asked = q.ask(false, Asker::Command);
    q.depart();
    q.answer(Answer::Refused);
    q.uses.actOn(asked.request);
    EXPECT_EQ(q.uses.askWithPassword(kLink, kDevice, false, true, asked.request).request, asked.request);
    q.uses.withdraw(asked.request);
    EXPECT_EQ(q.uses.outcome(asked.ticket), Outcome::LetGo);
}

// A command that gives up leaves nothing held for it, unless something that
// never gives up (the window, auto-use) or another waiting command asked for
// the same request.
TEST(DeviceUsesTest, ACommandThatGivesUpLeavesNothingHeldForIt) {
    {
        SCOPED_TRACE("on its way: let go, and its answer released");
        Use u;
        const DeviceUses::Asked asked = u.ask(false, Asker::Command);
        u.depart();
        const DeviceUses::GiveUp given = u.uses.giveUp(asked.ticket);
        EXPECT_TRUE(given.covered && !given.release && !given.queued);
        const DeviceUses::Verdict v = u.answer();
        EXPECT_TRUE(v.letGo && v.release && !v.attach);
    }
    {
        SCOPED_TRACE("held for it: released");
        Use u;
        const DeviceUses::Asked asked = u.ask(false, Asker::Command);
        u.depart();
        u.answer();
        u.uses.actOn(asked.request);
        const DeviceUses::GiveUp given = u.uses.giveUp(asked.ticket);
        EXPECT_TRUE(given.covered && given.release);
        EXPECT_EQ(u.phase(), Phase::LettingGo);
    }
    {
        SCOPED_TRACE("queued by the server: dropped");
        Use u;
        const DeviceUses::Asked asked = u.ask(false, Asker::Command);
        u.depart();
        u.answer(Answer::Queued);
        EXPECT_FALSE(u.uses.actOnQueued(kLink, kDevice).letGo);
        EXPECT_TRUE(u.uses.giveUp(asked.ticket).queued);
    }
    for (const Asker also : {Asker::Lasting, Asker::Command}) {
        SCOPED_TRACE(also == Asker::Lasting ? "the window asked too: kept" : "another command waits: kept");
        Use u;
        const DeviceUses::Asked asked = u.ask(false, Asker::Command);
        const DeviceUses::Asked other = u.ask(false, also);
        u.depart();
        EXPECT_FALSE(u.uses.giveUp(asked.ticket).covered);
        EXPECT_TRUE(u.answer().attach);
        if (other.ticket != 0) {
            EXPECT_EQ(u.uses.outcome(other.ticket), Outcome::Held);
        }
    }
}

}  // namespace
