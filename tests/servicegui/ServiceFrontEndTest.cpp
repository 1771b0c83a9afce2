// The service front end against a scripted service: its start-up and version
// gate, its Application operations as commands, its forwarders, and its end.

#include <wx/msgdlg.h>

#include "FrontEndFixture.h"
#include "GUIController.h"
#include "Payloads.h"
#include "SettingKeys.h"
#include "Settings.h"
#include "Translation.h"

namespace {

// The lookup tries the whole command first, then the word before the first comma. The CONFIG_READ
// entries spell out the key and the default that the front end sends, so if such a default changes
// in the settings table, the entry no longer matches and that read fails.
const std::map<wxString, wxString> kGoodService = {
    {"IS SERVICE", "TRUE"},  {"VERSION", "6.0.2"},
    {"GET LOG PATH", "/var/log/orvclient.log"}, {"GET CLIENT STATE", "<state/>\n"},
    {"CONFIG_READ_STRING,/General/Language,EN-US", "DE-DE"},
    {"CONFIG_READ_BOOL,/General/QualifyByName,0", "TRUE"},
    {"CONFIG_READ_BOOL,/General/QualifyByInterface,0", "FALSE"},
};

class StartUpTest : public FrontEndTest {
protected:
    // Replies and withWindow must be in place before startUp(), which sends its first request
    // straight away. script() also switches the table on, so even an empty map keeps requests off
    // the real socket and makes each one fail.
    bool startWith(std::map<wxString, wxString> replies, bool window = false) {
        // Assigning over the old object would construct the new front end before destroying the
        // old one, so the reset has to come first.
        frontEnd.reset();  // one application on the bus at a time
        frontEnd = std::make_unique<ObservedFrontEnd>();
        frontEnd->withWindow = window;
        frontEnd->script(replies);
        return frontEnd->startUp();
    }
    void TearDown() override {
        // The language is global state that outlives the front end. Without this, the DE-DE taken
        // from kGoodService would carry over into tests run later in the same process.
        setCurrentLanguage("");
        FrontEndTest::TearDown();
    }
};

TEST_F(StartUpTest, WhatEndsTheStartUpBeforeAnythingIsBound) {
    // The sent list is compared whole and in order, so it also proves that nothing further was
    // asked once a gate refused. The icon is checked only when a message is expected.
    struct Case {
        const char* what;
        std::map<wxString, wxString> replies;
        const char* message;  // "" when none
        long icon;
        std::vector<wxString> sent;
    };
    // Only the exact reply TRUE to IS SERVICE leads on to VERSION; another reply leads to SHOW. A
    // missing table entry is a failed request, while an ERROR text is a successful one whose
    // content is no version. That is why the first gives a warning to restart the service and the
    // second an error asking for an upgrade.
    const std::vector<Case> cases = {
        {"no service", {}, servicegui::kServiceNotRunning, wxICON_WARNING, {"IS SERVICE"}},
        {"a client with its own window is shown instead",
         {{"IS SERVICE", "FALSE"}, {"SHOW", "OK"}}, "", 0, {"IS SERVICE", "SHOW"}},
        {"a lower-case true is no service either",
         {{"IS SERVICE", "true"}, {"SHOW", "OK"}}, "", 0, {"IS SERVICE", "SHOW"}},
        {"a service too old for the VERSION command",
         {{"IS SERVICE", "TRUE"}, {"VERSION", "ERROR: Unknown IPC request \"VERSION\""}},
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI (ERROR: Unknown "
         "IPC request \"VERSION\")",
         wxICON_ERROR, {"IS SERVICE", "VERSION"}},
        {"a service older than 3.9.7",
         {{"IS SERVICE", "TRUE"}, {"VERSION", "3.9.6"}},
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
         "running 3.9.6",
         wxICON_ERROR, {"IS SERVICE", "VERSION"}},
        {"VERSION cannot be asked", {{"IS SERVICE", "TRUE"}},
         "There was an error communicating with the service, please restart the service (no service here)",
         wxICON_WARNING, {"IS SERVICE", "VERSION"}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(startWith(c.replies)) << c.what;
        EXPECT_EQ(frontEnd->sent(), c.sent) << c.what;
        if (*c.message) {
            ASSERT_EQ(frontEnd->messages.size(), 1u) << c.what;
            EXPECT_EQ(frontEnd->messages[0].first, c.message);
            EXPECT_EQ(frontEnd->messages[0].second, c.icon) << c.what;
        } else {
            EXPECT_TRUE(frontEnd->messages.empty()) << c.what;
        }
        // Nothing was bound: a window request goes nowhere.
        frontEnd->clearSent();
        bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(114, 1));
        testbus::pump();
        EXPECT_TRUE(frontEnd->sent().empty()) << c.what;
        frontEnd.reset();
    }
}

TEST_F(StartUpTest, AcceptedServiceGivesLanguageModesAndLogTarget) {
    ASSERT_TRUE(startWith(kGoodService));
    EXPECT_EQ(currentLanguage(), "DE-DE");
    EXPECT_TRUE(frontEnd->qualifyByName);
    EXPECT_FALSE(frontEnd->qualifyByInterface);
    EXPECT_TRUE(frontEnd->isServiceGUI);
    EXPECT_EQ(frontEnd->windowLogTarget(), "/var/log/orvclient.log");
    EXPECT_TRUE(frontEnd->messages.empty());

    // The log path is no condition for starting: when its request fails, startUp() still succeeds
    // and the target falls back to a fixed word.
    std::map<wxString, wxString> noLogPath = kGoodService;
    noLogPath.erase("GET LOG PATH");
    ASSERT_TRUE(startWith(noLogPath));
    EXPECT_EQ(frontEnd->windowLogTarget(), "service");
}

// The front end is used here without calling startUp(), so nothing but the operation under test
// adds requests and lastSent() can insist on exactly one.
class OperationsTest : public FrontEndTest {
protected:
    void SetUp() override { frontEnd = std::make_unique<ObservedFrontEnd>(); }
    // The one command an operation sent.
    wxString lastSent() {
        // Reading also clears the list, so this has to be called after each checked operation.
        // With any other count it returns a text such as "2 requests", which fails the comparison
        // and shows the count in the output.
        auto sent = frontEnd->sent();
        frontEnd->clearSent();
        return sent.size() == 1 ? sent[0] : wxString::Format("%zu requests", sent.size());
    }
};

// The settings go as CONFIG commands, each with the key and, for a read,
// the table's default, which the service answers with where it has no value.
TEST_F(OperationsTest, EachOperationIsOneCommandAndItsReplyTheResult) {
    using settings::Type;
    ObservedFrontEnd& f = *frontEnd;
    // Full commands win over bare words: /Num, /Part and /None get their own replies, while other
    // integer reads fall back to -3. That differs from the defaults 3 and 600 sent below, so -3
    // can only be the reply.
    f.script({{"CONFIG_WRITE_STRING", "OK"}, {"CONFIG_WRITE_BOOL", "OK"}, {"CONFIG_WRITE_INT", "OK"},
              {"CONFIG_READ_STRING", "text"}, {"CONFIG_READ_INT,/Num,5", "12"}, {"CONFIG_READ_INT,/Part,5", "12abc"},
              {"CONFIG_READ_INT,/None,5", "abc"}, {"CONFIG_READ_INT", "-3"}, {"CONFIG_READ_BOOL,/One,0", "1"},
              {"CONFIG_READ_BOOL,/Mixed,0", "True"}, {"CONFIG_READ_BOOL,/Other,1", "yes"},
              {"CONFIG_READ_BOOL", "TRUE"},
              {"GET_CONNECTION_IP_AS_STRING", "127.0.0.1"}, {"GET_SSL_PEER_INFO_STRING", "cert"},
              {"GET LOG PATH", "/log"}, {"HAS CMDLINE ARG,n", "TRUE"}, {"HAS CMDLINE ARG,e", "true"}});

    EXPECT_TRUE(settings::write(&f, settings::Language, "FR-FR"));
    EXPECT_EQ(lastSent(), "CONFIG_WRITE_STRING,/General/Language,FR-FR");
    EXPECT_TRUE(settings::write(&f, settings::AutoFind, true));
    EXPECT_EQ(lastSent(), "CONFIG_WRITE_BOOL,/General/AutoFind,1");
    EXPECT_TRUE(settings::write(&f, settings::MainFrameX, -20));
    EXPECT_EQ(lastSent(), "CONFIG_WRITE_INT,/General/MainFrameX,-20,0");
    // The extra argument true becomes the trailing 1; the integer write above, made without it,
    // sent 0. The string and boolean writes here carry no such field.
    EXPECT_TRUE(settings::write(&f, settings::frameWidthKey("CAP1"), 640, true));
    EXPECT_EQ(lastSent(), "CONFIG_WRITE_INT,/KVM/FrameWidth.CAP1,640,1");

    EXPECT_EQ(settings::readIfSet(&f, settings::ClientId), wxString("text"));
    EXPECT_EQ(lastSent(), "CONFIG_READ_STRING,/General/ClientId");
    EXPECT_EQ(settings::read(&f, settings::Language), "text");
    EXPECT_EQ(lastSent(), "CONFIG_READ_STRING,/General/Language,EN-US");
    EXPECT_EQ(settings::read(&f, settings::PingInterval), -3);
    EXPECT_EQ(lastSent(), "CONFIG_READ_INT,/Transport/PingInterval,3");
    EXPECT_EQ(settings::read(&f, settings::frameHeightKey("CAP1")), -3);
    EXPECT_EQ(lastSent(), "CONFIG_READ_INT,/KVM/FrameHeight.CAP1,600");
    EXPECT_TRUE(settings::read(&f, settings::AdminMode));
    EXPECT_EQ(lastSent(), "CONFIG_READ_BOOL,/General/AdminMode,1");

    // A number is the reply's leading one.
    EXPECT_EQ(settings::readByKey(&f, "/Num", Type::Int, "5"), "12");
    EXPECT_EQ(lastSent(), "CONFIG_READ_INT,/Num,5");
    // Text after the digits is ignored, and a reply with no leading number counts as 0, not as the
    // default 5. The list is cleared by hand afterwards, since lastSent() accepts a single request
    // only.
    EXPECT_EQ(settings::readByKey(&f, "/Part", Type::Int, "5"), "12");
    EXPECT_EQ(settings::readByKey(&f, "/None", Type::Int, "5"), "0");
    f.clearSent();

    // For settings, 1, True and TRUE read as true and a text such as yes as false, even where the
    // default is 1. hasCmdLineArg further down is stricter and refuses a lower-case true.
    EXPECT_EQ(settings::readByKey(&f, "/One", Type::Bool, "0"), "1");
    EXPECT_EQ(settings::readByKey(&f, "/Mixed", Type::Bool, "0"), "1");
    EXPECT_EQ(settings::readByKey(&f, "/Other", Type::Bool, "1"), "0");
    f.clearSent();
    EXPECT_EQ(f.getConnectionIPAsString(3), "127.0.0.1");
    EXPECT_EQ(lastSent(), "GET_CONNECTION_IP_AS_STRING,3");
    EXPECT_EQ(f.getSSLPeerInfoString(3), "cert");
    EXPECT_EQ(f.getLogPath(), "/log");
    EXPECT_TRUE(f.hasCmdLineArg("n"));
    EXPECT_FALSE(f.hasCmdLineArg("e"));  // only "TRUE" counts here
}

// The defaults travel inside the command and are applied by the service. When no reply comes, the
// caller therefore gets an empty value of the type: PingInterval reads 0 rather than 3, and
// AdminMode false though its default is 1.
TEST_F(OperationsTest, UnreachableServiceGivesEmptyResultsNeverTheDefault) {
    ObservedFrontEnd& f = *frontEnd;
    f.script({});
    EXPECT_EQ(settings::readIfSet(&f, settings::ClientId), std::nullopt);
    EXPECT_EQ(settings::read(&f, settings::Language), "");
    EXPECT_FALSE(settings::read(&f, settings::AdminMode));
    EXPECT_EQ(settings::read(&f, settings::PingInterval), 0);
    EXPECT_EQ(settings::read(&f, settings::frameWidthKey("CAP1")), 0);
    EXPECT_FALSE(settings::write(&f, settings::Language, "v"));
    EXPECT_EQ(f.getLogPath(), "");
}

TEST_F(OperationsTest, ArgumentsThatWouldShiftOrCutTheCommandAreNotSent) {
    using settings::Type;
    ObservedFrontEnd& f = *frontEnd;
    // These writes and reads would be answered if they were sent, so the false and empty results
    // below come from the front end's own check of the arguments, not from a failed request.
    f.script({{"CONFIG_WRITE_STRING", "OK"}, {"CONFIG_READ_STRING", "x"}});
    EXPECT_FALSE(settings::writeByKey(&f, "/A,B", Type::Text, "value", true));
    // The literal is split after \x04 because a hex escape takes in every hex digit that follows:
    // joined up, \x04C would be the single character 0x4C, the letter L. Character 0x04 ends a
    // request on the socket, so the value would be cut there.
    EXPECT_FALSE(settings::writeByKey(&f, "/A", Type::Text, wxString("value\x04" "CONFIG_WRITE_STRING,/B,evil"), true));
    EXPECT_EQ(settings::readByKey(&f, "/A,B", Type::Text, "d"), "");
    EXPECT_TRUE(f.sent().empty());
    // A "," in the last argument is read whole by the service.
    EXPECT_TRUE(settings::write(&f, settings::ManualHubs, "a:1,b:2"));
    EXPECT_EQ(lastSent(), "CONFIG_WRITE_STRING,/Settings/ManualHubs,a:1,b:2");
}

class ForwardersTest : public FrontEndTest {
protected:
    // The forwarders are bound by a successful startUp(), so this fixture needs the full good
    // service. The bare EVT entry answers every event command, because the lookup cuts at the
    // first comma. The start-up's own requests are cleared last so that sentFor() does not count
    // them.
    void SetUp() override {
        frontEnd = std::make_unique<ObservedFrontEnd>();
        frontEnd->withWindow = false;
        std::map<wxString, wxString> replies = kGoodService;
        replies["EVT"] = "OK";
        replies["LIST REVERSE,SER-1,4"] = "client-a\nclient-b";
        replies["LIST REVERSE,SER-1"] = "client-c";
        for (const char* plain : {"AUTOFIND", "AUTO USE ALL", "REVERSE", "SSLREVERSE"}) replies[plain] = "OK";
        frontEnd->script(replies);
        ASSERT_TRUE(frontEnd->startUp());
        frontEnd->clearSent();
    }
    // What posting one event sent, polling requests left out.
    std::vector<wxString> sentFor(wxThreadEvent* event) {
        bus::queue(event);
        testbus::pump();
        std::vector<wxString> out;
        for (const wxString& s : frontEnd->sent())
            if (s != "GET CLIENT STATE") out.push_back(s);
        frontEnd->clearSent();
        return out;
    }
    template <EventId Id, class P>
    std::vector<wxString> sentFor(const P& payload) {
        // The payload is stored under its static type P, and the receiver has to ask for that same
        // class. P must therefore be the class the forwarder expects, or the event is not
        // forwarded.
        wxThreadEvent* event = bus::makeEvent(Id);
        event->SetPayload(payload);
        return sentFor(event);
    }
    // The expected text comes from the payload's own toXML, so comparing with it proves the event
    // id and the wrapping but not the XML itself. The Find checks in the test below pin down parts
    // of the XML literally.
    static wxString evt(const SerializablePayload& p, EventId id) { return "EVT," + p.toXML(static_cast<int>(id)); }
};

TEST_F(ForwardersTest, EveryForwardedEventBecomesItsCommand) {
    using E = EventId;
    const QualifiedAddressPayload device(114, 1);
    EXPECT_EQ(sentFor<E::UseDeviceRequest>(device), std::vector<wxString>{evt(device, E::UseDeviceRequest)});
    EXPECT_NE(evt(device, E::UseDeviceRequest).Find("eventId=\"57\""), wxNOT_FOUND);
    EXPECT_EQ(sentFor<E::StopUsingDeviceRequest>(device), std::vector<wxString>{evt(device, E::StopUsingDeviceRequest)});
    EXPECT_EQ(sentFor<E::PerformStopUsingDevice>(device), std::vector<wxString>{evt(device, E::PerformStopUsingDevice)});
    const AddressConnIdStringPayload password(114, 1, "pa,ss word");
    EXPECT_EQ(sentFor<E::SaveDevicePassword>(password), std::vector<wxString>{evt(password, E::SaveDevicePassword)});
    EXPECT_NE(evt(password, E::SaveDevicePassword).Find("string=\"pa,ss word\""), wxNOT_FOUND);
    EXPECT_EQ(sentFor<E::SendDevicePassword>(password), std::vector<wxString>{evt(password, E::SendDevicePassword)});
    EXPECT_EQ(sentFor<E::CustomDeviceEvent>(password), std::vector<wxString>{evt(password, E::CustomDeviceEvent)});
    const StringPayload text("hub.example:7575");
    // The id is a run-time value in this loop, so the sentFor template, which needs it at compile
    // time, cannot be used and the event is built by hand.
    for (E id : {E::CustomCommand, E::AddZelvioAddress, E::RemoveZelvioAddress}) {
        wxThreadEvent* event = bus::makeEvent(id);
        event->SetPayload(text);
        EXPECT_EQ(sentFor(event), std::vector<wxString>{evt(text, id)}) << eventids::name(id);
    }
    const HostPortPayload hostPort("hub.example", 7575);
    EXPECT_EQ(sentFor<E::AddManualHub>(hostPort), std::vector<wxString>{evt(hostPort, E::AddManualHub)});
    EXPECT_EQ(sentFor<E::RemoveManualHub>(hostPort), std::vector<wxString>{evt(hostPort, E::RemoveManualHub)});
    ToggleAutoUsePayload toggle;
    toggle.address = 114;
    toggle.connectionId = 1;
    for (E id : {E::ToggleAutoUseHub, E::ToggleAutoUsePort, E::ToggleAutoUseDevice, E::ToggleAutoUseDevicePort}) {
        wxThreadEvent* event = bus::makeEvent(id);
        event->SetPayload(toggle);
        EXPECT_EQ(sentFor(event), std::vector<wxString>{evt(toggle, id)}) << eventids::name(id);
    }
    for (const auto& [id, command] : std::vector<std::pair<E, wxString>>{{E::ToggleAutoFind, "AUTOFIND"},
                                                                         {E::ToggleAutoUseAll, "AUTO USE ALL"},
                                                                         {E::ToggleReverseLookup, "REVERSE"},
                                                                         {E::ToggleSSLReverseLookup, "SSLREVERSE"}})
        EXPECT_EQ(sentFor(bus::makeEvent(id)), std::vector<wxString>{command}) << eventids::name(id);
    // Default-built payloads are enough from here on, since what matters is that the event is
    // forwarded under its id, not the field values.
    EXPECT_EQ(sentFor<E::IgnoreDeviceRequest>(IgnoreDevicePayload()),
              std::vector<wxString>{evt(IgnoreDevicePayload(), E::IgnoreDeviceRequest)});
    EXPECT_EQ(sentFor<E::SendSetDeviceNickname>(SetDeviceNicknamePayload()),
              std::vector<wxString>{evt(SetDeviceNicknamePayload(), E::SendSetDeviceNickname)});
    EXPECT_EQ(sentFor<E::SendRenameServer>(RenameServerPayload()),
              std::vector<wxString>{evt(RenameServerPayload(), E::SendRenameServer)});
    EXPECT_EQ(sentFor<E::SendAddReverseClient>(ReversePayload()),
              std::vector<wxString>{evt(ReversePayload(), E::SendAddReverseClient)});
    EXPECT_EQ(sentFor<E::SendRemoveReverseClient>(ReversePayload()),
              std::vector<wxString>{evt(ReversePayload(), E::SendRemoveReverseClient)});
    // A payload of another class is logged and not forwarded.
    EXPECT_TRUE(sentFor<E::UseDeviceRequest>(text).empty());
}

// The window asks the list of the link it was opened for: the service's
// connection id follows the serial, and the answer comes back for that link.
TEST_F(ForwardersTest, ReverseClientListComesBackAsItsAcknowledgement) {
    std::optional<ListReverseClientsAckPayload> ack;
    bus::Bindings listen;
    struct Catcher {
        std::optional<ListReverseClientsAckPayload>* ack;
        void on(wxThreadEvent& e) { *ack = bus::payloadIf<ListReverseClientsAckPayload>(e); }
    } catcher{&ack};
    listen.bind(EventId::ListReverseClientsAckReceived, &Catcher::on, &catcher);
    EXPECT_EQ(sentFor<EventId::SendListReverseClientsOfLink>(ReversePayload("SER-1", "", 0, 4)),
              std::vector<wxString>{"LIST REVERSE,SER-1,4"});
    // The answer travels as a new event posted while the request is handled, so it may need this
    // further round of the bus.
    testbus::pump();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->serverSerial, "SER-1");
    EXPECT_EQ(ack->clients, "client-a\nclient-b");
    EXPECT_EQ(ack->connectionId, 4);
    ack.reset();
    // Without a link, by the serial alone.
    EXPECT_EQ(sentFor<EventId::SendListReverseClientsOfLink>(ReversePayload("SER-1", "", 0, 0)),
              std::vector<wxString>{"LIST REVERSE,SER-1"});
    testbus::pump();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->clients, "client-c");
    ack.reset();
    // Neither this full command nor the bare LIST REVERSE is in the table, so the request is
    // recorded and then fails. ack was reset just before, so the previous answer cannot be taken
    // for a new one.
    EXPECT_EQ(sentFor<EventId::SendListReverseClientsOfLink>(ReversePayload("SER-2", "", 0, 4)),
              std::vector<wxString>{"LIST REVERSE,SER-2,4"});
    testbus::pump();
    EXPECT_FALSE(ack) << "no reply, nothing posted";
}

TEST_F(ForwardersTest, ExitRequestEndsWithoutAskingAndUnbindsEverything) {
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(true));
    testbus::pump();
    // endProcess is overridden to record the status, so the test process lives on and can look at
    // what the front end does after its end.
    EXPECT_EQ(frontEnd->exitStatus, 0);
    EXPECT_TRUE(frontEnd->messages.empty());
    frontEnd->clearSent();
    EXPECT_TRUE(sentFor<EventId::UseDeviceRequest>(QualifiedAddressPayload(114, 1)).empty());
    // Nothing asks the service after the end: no release, no more polling.
    EXPECT_TRUE(frontEnd->sent().empty());
}

TEST_F(ForwardersTest, InstallRequestEndsTheFrontEnd) {
    bus::post(EventId::InstallServiceRequest);
    testbus::pump();
    testbus::pump();
    EXPECT_EQ(frontEnd->exitStatus, 0);
}

TEST_F(ForwardersTest, LogOffEndsAtOnce) {
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    // ProcessEvent runs the handlers before it returns, so no pumping follows: the status has to
    // be set by the end of this call.
    wxTheApp->ProcessEvent(query);
    EXPECT_EQ(frontEnd->exitStatus, 0);
}

// In the service's language (German here).
TEST_F(ForwardersTest, LosingTheServiceShowsTheReasonThenEnds) {
    std::map<wxString, wxString> replies = kGoodService;
    replies.erase("GET CLIENT STATE");
    // SetUp has already started the front end with the good table. This swap, made under the lock
    // that request() also takes, lets the next poll fail as if the service had gone. The poll
    // comes at its own pace, hence the wait.
    frontEnd->script(replies);
    ASSERT_TRUE(display::yieldUntil([&] { return frontEnd->exitStatus.has_value(); }, std::chrono::seconds(10)));
    ASSERT_EQ(frontEnd->messages.size(), 1u);
    EXPECT_EQ(frontEnd->messages[0].first,
              wxString::Format(lookupTranslation("SERVICE_POLLING_FAILED", "DE-DE"), "no service here"));
    EXPECT_EQ(frontEnd->messages[0].second, wxICON_ERROR);
}

}  // namespace
