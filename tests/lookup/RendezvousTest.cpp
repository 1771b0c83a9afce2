// The rendezvous attempt against a simulated rendezvous service and server
// peer in a network namespace: key agreement and datagram cipher against the
// simulator's own crypto, pairing in each of the three punch orders, the
// reliable-UDP link (plain and TLS) on the punched socket carrying framed
// messages, a wrong PIN and a refused login.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <random>

#include "Base58.h"
#include "BusHarness.h"
#include "FakeApplication.h"
#include "KeyPasswordScript.h"
#include "RendezvousDatagram.h"
#include "RendezvousFixtures.h"
#include "Settings.h"
#include "TlsPeers.h"
#include "ZelvioTransport.h"

namespace {

using rendezvoustest::clientId;
using rendezvoustest::clientPin;
using rendezvoustest::Handed;
using rendezvoustest::InRendezvousNamespace;
using rendezvoustest::RecordingOwner;
using Ordering = simrv::ServerPeer::Ordering;

// Turns pairs of hex digits into bytes: "0a1f" gives 0x0a, 0x1f. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit, so a mistyped vector fails the
// test.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(RendezvousCryptoTest, KeyAgreementAndCipherMatchAnIndependentImplementation) {
    rendezvous::KeyAgreement ours;
    const auto made = ours.generate();
    ASSERT_TRUE(made) << made.error();
    simrv::SimKeyPair theirs;
    // Each side combines its own private half with the other's public key. Equal secrets show that
    // both implementations agree on the exchange, which a test of one implementation against
    // itself could not.
    const auto ourSecret = ours.sharedSecret(theirs.publicKey());
    const auto theirSecret = theirs.agree(ours.publicKey());
    ASSERT_TRUE(ourSecret && theirSecret);
    EXPECT_EQ(*ourSecret, *theirSecret);
    // A peer key that gives no usable secret (the all-zero point) gives none.
    EXPECT_FALSE(ours.sharedSecret(rendezvous::Key{}));

    rendezvous::Datagram clear{};
    // The cast wraps at 256, so the bytes run 3, 10, 17 and so on without an early repeat. Swapped
    // or shifted blocks would show in the comparison.
    for (size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<uint8_t>(i * 7 + 3);
    rendezvous::Datagram sealed{}, opened{};
    ASSERT_TRUE(rendezvous::rendezvous_encryptBlock(*ourSecret, clear.data(), sealed.data()));
    EXPECT_NE(sealed, clear);
    simrv::Datagram byThem{};
    // The cipher is crossed in both directions: the simulator opens what the client sealed, then
    // the client opens what the simulator sealed. A mistake made alike in the client's two
    // functions would pass a round trip but not this.
    ASSERT_TRUE(simrv::decipher(*theirSecret, sealed, &byThem));
    EXPECT_EQ(byThem, clear);
    ASSERT_TRUE(simrv::encipher(*theirSecret, clear, &byThem));
    ASSERT_TRUE(rendezvous::rendezvous_decryptBlock(*ourSecret, byThem.data(), opened.data()));
    EXPECT_EQ(opened, clear);
}

// Vectors of Python's cryptography (tests/lookup/rendezvous_vectors.py):
// key, plaintext, ciphertext.
TEST(RendezvousCryptoTest, DatagramCipherMatchesPythonsCryptography) {
    const char* vectors[][3] = {
        {"25303b46515c67727d88939ea9b4bfcad5e0ebf6010c17222d38434e59646f7a",
         "040b121920272e353c434a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a31383f464d545b626970"
         "777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d343b424950575e656c73",
         "62d160e7d6843d7e95a0f7272ad3460ea89842b9bb2a0837a54f8ababaf160585127e0d0c6eff18d9a53633ece2a4bceb278b99e02"
         "e81bbf950a00518a537a5b42db2963a41ce50985e36fbaccd8b52647346ebab2cd675a87d7"},
        {"030e19242f3a45505b66717c87929da8b3bec9d4dfeaf5000b16212c37424d58",
         "0a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e454c535a61686f76"
         "7d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d646b7279",
         "e2958ee52c48f1b3a38c8923e2b93cb9a96f7e9eb8fe705ac70614dde9052ea89fd7c46507c9fb70774ae5fb7c5129d7829e401c26"
         "ec764b2090b9f9ddfe9b283bc689576192c5bd6067ae0fece728895523612ede5fcf87bfd1"},
    };
    for (const auto& v : vectors) {
        rendezvous::Key key{};
        const auto keyBytes = fromHex(v[0]);
        std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
        const auto clear = fromHex(v[1]);
        const auto expected = fromHex(v[2]);
        // The block functions take bare pointers without a length, so a vector of the wrong size
        // has to stop the test here, before they read or write past a buffer.
        ASSERT_EQ(clear.size(), rendezvous::kDatagramSize);
        std::vector<uint8_t> sealed(rendezvous::kDatagramSize), opened(rendezvous::kDatagramSize);
        ASSERT_TRUE(rendezvous::rendezvous_encryptBlock(key, clear.data(), sealed.data()));
        EXPECT_EQ(sealed, expected) << v[0];
        // The input is the published ciphertext and not the block sealed above, so decryption is
        // checked on its own even when encryption has gone wrong.
        ASSERT_TRUE(rendezvous::rendezvous_decryptBlock(key, expected.data(), opened.data()));
        EXPECT_EQ(opened, clear) << v[0];
    }
}

TEST(RendezvousCryptoTest, PunchTextsAreCutAtTheirFieldWidth) {
    rendezvous::Datagram d{};
    // The filler makes a missing terminator visible: without the zero that putText() writes, the
    // text read back would go on with an 'x'.
    d.fill('x');
    rendezvous::putText(d, 53, "a text longer than thirty-six characters, cut");
    const auto text = rendezvous::getText(d, 53);
    // The field is 37 bytes wide, from 53 to the end of the 90-byte datagram. 36 characters fit
    // beside the closing zero.
    EXPECT_EQ(std::string(text.data()), std::string("a text longer than thirty-six charac"));
    // A peer that fills all 37 bytes gets 37 characters, no more.
    d.fill('y');
    // No byte of the field is zero here, so the terminator that std::string relies on must come
    // from getText() itself.
    EXPECT_EQ(std::string(rendezvous::getText(d, 53).data()), std::string(37, 'y'));
}

// Messages of these payload sizes go out back to back and must come back in
// order and intact; one is over 1 MiB and incompressible.
void exchangeBackToBack(ZelvioTransport& transport) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The sizes cover an empty payload, one of 1,052,897 bytes that has to be split over many
    // datagrams, and a short one right after the large ones, where a framing error would surface.
    const std::vector<uint32_t> sizes = {0, 1000, (1u << 20) + 4321, 65536, 17};
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t size : sizes) {
        Message m = Message::create(0x42, size, size);
        ASSERT_TRUE(m);
        for (uint32_t i = 0; i < size; ++i) m.payload()[i] = static_cast<uint8_t>(random());
        // The copy is made before sending and covers the whole message, not just its payload, so
        // the header is compared as well.
        sent.emplace_back(m.data(), m.data() + m.size());
        ASSERT_TRUE(transport.sendMsg(m, false));
    }
    // Reading starts after the last send, so the echoes of all five messages may queue up
    // meanwhile. An ASSERT here leaves just this helper; the calling test goes on to close its
    // transport.
    for (const auto& expected : sent) {
        Message back = transport.readMsg();
        ASSERT_TRUE(back) << transport.lastReadFailure();
        ASSERT_EQ(back.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.data()));
    }
}

// Takes the handed-over path by value, because the socket has a single owner and moves on into the
// transport. The rest of the record stays readable in handed after that move.
std::unique_ptr<ZelvioTransport> transportOn(Handed handed, Application* app, bool secure) {
    ZelvioRendezvousData data;
    data.socket = std::move(handed.socket);
    data.record = handed.record;
    data.role = handed.role;
    char host[INET_ADDRSTRLEN] = {};
    // The peer address is read as IPv4, which holds for the loopback addresses these tests use.
    const auto& peer = reinterpret_cast<const sockaddr_in&>(handed.record.peerAddress);
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    // The peer ID comes from handed and not from data: the order in which arguments are evaluated
    // is not fixed, and data is moved from in the same call.
    return std::make_unique<ZelvioTransport>(app, host, ntohs(peer.sin_port), secure, handed.record.peerId,
                                             std::move(data));
}

struct PairingCase {
    // Becomes the last part of the test's name through the generator at INSTANTIATE_TEST_SUITE_P.
    // GoogleTest accepts only letters, digits and underscores there, and each name must be unique.
    const char* name;
    Ordering ordering;
    bool tls;
};

using RendezvousSessionTest = InRendezvousNamespace;

class RendezvousPairingTest : public InRendezvousNamespace, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(RendezvousPairingTest, PairsThroughTheServiceAndCarriesFramedMessages) {
    const PairingCase c = GetParam();
    rendezvoustest::SimulatedPair pair;
    simrv::ServerPeer::Options o;
    o.ordering = c.ordering;
    o.tls = c.tls;
    o.certFile = testtls::Pki::get().serverCert;
    o.keyFile = testtls::Pki::get().serverKey;
    // Returns true only after the server peer has logged in, so its login is entry 0 of the
    // service's list and the client's comes after it.
    ASSERT_TRUE(pair.start(o));

    RecordingOwner owner(pair.service.port(), clientId(), clientPin());
    owner.attempt(o.id, o.pin);
    // The recorded state changes on the attempt's thread. waitFor() runs the condition under the
    // owner's mutex and wakes on each change, so no sleep is needed.
    ASSERT_TRUE(owner.waitFor([&] { return owner.handed.has_value(); }))
        << pair.server->failure() << owner.story(pair.service);
    Handed handed = owner.take();
    EXPECT_EQ(handed.role, pair.server->expectedClientRole());
    // A punch acknowledgement carries back the text of the punch it answers,
    // so a client whose punch was acknowledged first knows only its own text.
    EXPECT_EQ(handed.text, handed.role == 0 ? std::string("client") : o.text);
    EXPECT_EQ(handed.record.peerId, o.id);
    const auto& peer = reinterpret_cast<const sockaddr_in&>(handed.record.peerAddress);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(0x7f000009));
    // The service saw this client log in from an address other than 127.0.0.1, in mode 0.
    const auto logins = pair.service.logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].id, clientId());
    EXPECT_EQ(logins[1].mode, 0);
    EXPECT_EQ(logins[1].source.rfind("127.0.0.1:", 0), std::string::npos);
    // Both endpoints were punched, and the one session ended the attempt.
    EXPECT_TRUE(owner.waitFor([&] { return owner.running == 0; }));
    // Checked after the attempt has ended, when no second hand-over can follow. Two punched
    // endpoints could otherwise deliver the same peer twice.
    EXPECT_EQ(owner.handedCount, 1);

    FakeApplication app;
    if (c.tls) app.values["/General/SSLCAFile"] = testtls::Pki::get().caFile;
    auto transport = transportOn(std::move(handed), &app, c.tls);
    // An empty error text means that the link is up. The ASSERT keeps the exchange below from
    // running on a link that never came about.
    ASSERT_EQ(transport->connect().error(), wxString());
    ASSERT_TRUE(pair.server->waitLinked()) << pair.server->failure();
    if (c.tls) {
        EXPECT_NE(transport->getPeerCertificateInfo().Find("server.test"), wxNOT_FOUND);
    }
    exchangeBackToBack(*transport);
    transport->close();
    transport->freeSSL();
}

// Two of the three punch orders lead to role 1, so plain links run in all three, while TLS runs
// once for each role.
INSTANTIATE_TEST_SUITE_P(Orders, RendezvousPairingTest,
                         ::testing::Values(PairingCase{"AckedFirstGivesRole0", Ordering::AckClientPunch, false},
                                           PairingCase{"PeerReadyGivesRole1", Ordering::SendPeerReady, false},
                                           PairingCase{"BothAckedGivesRole1", Ordering::BothAcknowledge, false},
                                           PairingCase{"Role0OverTLS", Ordering::AckClientPunch, true},
                                           PairingCase{"Role1OverTLS", Ordering::SendPeerReady, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The TLS set-up of a rendezvous link: its texts name the rendezvous, and a
// protected client key is asked for once, from the connect thread.
TEST_F(RendezvousSessionTest, TlsSetUpNamesTheRendezvousAndOpensAProtectedClientKey) {
    const testtls::Pki& pki = testtls::Pki::get();
    struct Case {
        const char* name;
        std::string caFile;
        std::string clientCert;
        std::vector<wxString> answers;
        std::string error;
        int asked;
    } cases[] = {
        {"no CA file", "", "", {}, "You must specify the SSLCAFile in the settings when connecting via Zelvio. In "
                                   "the client right click USB Servers->Advanced Settings->Certificate Authority File", 0},
        {"only entries of servers", pki.caFile, "host:1|/x.pem", {}, "Invalid SSLClientCert path host:1|/x.pem", 0},
        {"protected key", pki.caFile, pki.copyAs(pki.clientLegacy, "rendezvous-key.pem"), {testtls::Pki::kKeyPassword},
         "", 1},
    };
    for (const auto& c : cases) {
        // Each case gets its own service, peer and attempt, since a punched socket is used up by
        // the transport that takes it over.
        rendezvoustest::SimulatedPair pair;
        simrv::ServerPeer::Options o;
        o.tls = true;
        o.certFile = pki.serverCert;
        o.keyFile = pki.serverKey;
        ASSERT_TRUE(pair.start(o)) << c.name;
        // Declared after the pair and so destroyed first: its destructor sets the stop flag and
        // joins the attempt's thread while the service is still there.
        RecordingOwner owner(pair.service.port(), clientId(), clientPin());
        owner.attempt(o.id, o.pin);
        ASSERT_TRUE(owner.waitFor([&] { return owner.handed.has_value(); })) << c.name << pair.server->failure();
        FakeApplication app;
        app.values["/General/SSLCAFile"] = c.caFile;
        app.values["/General/SSLClientCert"] = c.clientCert;
        testtls::ScriptedPasswords passwords(c.answers);
        auto transport = transportOn(owner.take(), &app, true);
        // connect() blocks and may ask for the key password, so it runs on another thread while
        // this one pumps events to let the question be answered. The future is declared after the
        // transport; its destructor waits for the thread, so the transport outlives the call even
        // when the ASSERT below returns early.
        auto connecting = std::async(std::launch::async, [&] { return transport->connect().error(); });
        ASSERT_TRUE(testbus::pumpUntil(
            [&] { return connecting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)))
            << c.name;
        EXPECT_EQ(connecting.get().ToStdString(), c.error) << c.name;
        // The count separates a key that was opened with one question from one that was asked for
        // again, and shows that the failing cases ask nothing.
        EXPECT_EQ(passwords.asked, c.asked) << c.name;
        // The cases with an error text never get a link, so there is nothing to exchange.
        if (c.error.empty()) {
            ASSERT_TRUE(pair.server->waitLinked()) << pair.server->failure();
            exchangeBackToBack(*transport);
        }
        transport->close();
        transport->freeSSL();
    }
}

TEST_F(RendezvousSessionTest, PacketsAreReadWholeOrAsAFirstPartAndExactlyTheRest) {
    rendezvoustest::SimulatedPair pair;
    simrv::ServerPeer::Options o;
    ASSERT_TRUE(pair.start(o));
    RecordingOwner owner(pair.service.port(), clientId(), clientPin());
    owner.attempt(o.id, o.pin);
    ASSERT_TRUE(owner.waitFor([&] { return owner.handed.has_value(); }))
        << pair.server->failure() << owner.story(pair.service);
    FakeApplication app;
    auto transport = transportOn(owner.take(), &app, false);
    ASSERT_EQ(transport->connect().error(), wxString());

    uint8_t packet[100];
    for (int i = 0; i < 100; ++i) packet[i] = static_cast<uint8_t>(i);
    uint8_t in[100] = {};
    ASSERT_EQ(transport->send(packet, 100, false), LinkIo::moved(100));
    // The peer sends each packet back. A first read of 5 leaves 95, and a second read of exactly
    // 95 completes the packet.
    EXPECT_EQ(transport->recv(in, 5), LinkIo::moved(5));
    EXPECT_EQ(transport->recv(in + 5, 95), LinkIo::moved(95));
    EXPECT_EQ(std::memcmp(in, packet, 100), 0);
    // A second part that is not exactly the rest loses the packet.
    ASSERT_EQ(transport->send(packet, 100, false), LinkIo::moved(100));
    EXPECT_EQ(transport->recv(in, 5), LinkIo::moved(5));
    // After 5 of 100 bytes the rest is 95, so a request for 10 fails. The packet is gone with it:
    // the next read starts with a new one.
    EXPECT_EQ(transport->recv(in, 10), LinkIo::failed(EPROTO));
    // A whole packet in one read; more than a packet holds is refused.
    ASSERT_EQ(transport->send(packet, 100, false), LinkIo::moved(100));
    EXPECT_EQ(transport->recv(in, 100), LinkIo::moved(100));
    ASSERT_EQ(transport->send(packet, 20, false), LinkIo::moved(20));
    uint8_t big[64];
    // A packet of 20 bytes cannot fill a request for 64. The read neither returns a short count
    // nor waits for a further packet.
    EXPECT_EQ(transport->recv(big, 64), LinkIo::failed(EPROTO));

    // A reader waiting for a packet wakes with the end of the stream on close.
    LinkIo result = LinkIo::moved(1);
    std::thread reader([&] { result = transport->recv(in, 10); });
    // The close may come before or after the reader has begun to wait; the expected result is the
    // same in both orders. The join has to come before result is read, as the other thread writes
    // it.
    transport->close();
    reader.join();
    EXPECT_EQ(result, LinkIo::ended());
    uint8_t after[4];
    EXPECT_EQ(transport->send(after, 4, false), LinkIo::ended());  // no peer any more
}

TEST_F(RendezvousSessionTest, AWrongPinIsReportedAndTheSessionGoesOn) {
    rendezvoustest::SimulatedPair pair;
    simrv::ServerPeer::Options o;
    o.silent = true;
    ASSERT_TRUE(pair.start(o));

    RecordingOwner owner(pair.service.port(), clientId(), clientPin());
    const rendezvous::Pin wrong{0x00, 0x2a, 0x17, 0x98};
    owner.attempt(o.id, wrong);
    ASSERT_TRUE(owner.waitFor([&] { return !owner.wrongPins.empty(); }));
    EXPECT_EQ(owner.wrongPins[0].first, o.id);
    EXPECT_EQ(owner.wrongPins[0].second, wrong);
    // The session is still registered: its keep-alives keep it up until the owner stops it.
    EXPECT_EQ(owner.running, 1);
    // A wrong PIN does not end the attempt by itself, so the owner's stop request does. The wait
    // then shows that the attempt notices it.
    owner.stop = true;
    EXPECT_TRUE(owner.waitFor([&] { return owner.running == 0; }));
    EXPECT_EQ(owner.handedCount, 0);
    // Counted after the attempt has ended. The login stayed up meanwhile, but the wrong PIN was
    // answered just once.
    EXPECT_EQ(pair.service.wrongPinsSent(), 1);
}

TEST_F(RendezvousSessionTest, ServiceDatagramsFromAnyOtherAddressAreDropped) {
    simrv::RendezvousService::Options so;
    // Makes the service also send datagrams from a second socket, whose source address is not the
    // one the client logged in at.
    so.forgeFromOtherSocket = true;
    rendezvoustest::SimulatedPair pair(so);
    simrv::ServerPeer::Options o;
    ASSERT_TRUE(pair.start(o));

    RecordingOwner owner(pair.service.port(), clientId(), clientPin());
    owner.attempt(o.id, o.pin);
    ASSERT_TRUE(owner.waitFor([&] { return owner.handed.has_value(); }))
        << pair.server->failure() << owner.story(pair.service);
    EXPECT_TRUE(owner.wrongPins.empty());
    // Only the real endpoints were punched: the peer got both punches and the path leads to it.
    EXPECT_EQ(pair.server->punchesReceived(), 2);
    // Looks at the recorded path in place instead of calling take(), so the socket stays with the
    // owner and is closed along with it.
    const auto& peer = reinterpret_cast<const sockaddr_in&>(owner.handed->record.peerAddress);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(0x7f000009));
}

TEST_F(RendezvousSessionTest, ARefusedLoginMovesOnToTheNextLocalAddress) {
    simrv::RendezvousService::Options so;
    so.refuseLoginsFrom = {"127.0.0.2"};
    rendezvoustest::SimulatedPair pair(so);
    simrv::ServerPeer::Options o;
    ASSERT_TRUE(pair.start(o));

    RecordingOwner owner(pair.service.port(), clientId(), clientPin());
    owner.attempt(o.id, o.pin);
    ASSERT_TRUE(owner.waitFor([&] { return owner.handed.has_value(); }))
        << pair.server->failure() << owner.story(pair.service);
    // Status 0 is the refusal and 1 the acceptance, in the order in which the answers came.
    EXPECT_EQ(owner.loginStatuses, (std::vector<uint8_t>{0, 1}));
    const auto logins = pair.service.logins();
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[1].source.rfind("127.0.0.2:", 0), 0u);
    EXPECT_FALSE(logins[1].accepted);
    EXPECT_EQ(logins[2].source.rfind("127.0.0.3:", 0), 0u);
    EXPECT_TRUE(logins[2].accepted);
    const auto& local = reinterpret_cast<const sockaddr_in&>(owner.handed->record.localAddress);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(0x7f000003));
}

using LoopbackOnly = lookuptest::InNamespace;

TEST_F(LoopbackOnly, WithOnlyTheLoopbackAddressNoAttemptRegisters) {
    // The service runs alone, without a SimulatedPair, whose server peer would log in as well. The
    // list of logins can therefore be expected to be empty.
    simrv::RendezvousService service;
    ASSERT_TRUE(service.start());
    RecordingOwner owner(service.port(), clientId(), clientPin());
    owner.attempt(clientId(), clientPin());
    // The attempt gives up on its own after its 7-s wait.
    EXPECT_TRUE(owner.waitFor([&] { return owner.running == 0; }, std::chrono::seconds(12)));
    EXPECT_TRUE(service.logins().empty());
    EXPECT_EQ(owner.handedCount, 0);
}

// Links on plain loopback sockets with nobody at the other end.
TEST(ZelvioTransportTest, ConnectGivesUpAfterItsTimeOutInEitherRole) {
    for (uint8_t role : {uint8_t(1), uint8_t(0)}) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system picks a free one. The same structure serves for the
        // second bind, which gets a different port.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        // A silent peer: a bound socket that never answers.
        const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The socket stays open and bound until the check is done. With a closed port the system
        // could report the peer as unreachable, and connect() would fail for another reason than
        // its time-out.
        ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ZelvioRendezvousData data;
        // From here the socket belongs to data and then to the transport, so only the silent one
        // is closed by hand.
        data.socket.reset(fd);
        data.role = role;
        socklen_t len = sizeof(sockaddr_in);
        getsockname(silent, reinterpret_cast<sockaddr*>(&data.record.peerAddress), &len);
        data.record.peerId = clientId();
        FakeApplication app;
        // Copied first, because data is moved from in the constructor call below and the arguments
        // have no fixed order of evaluation.
        const rendezvous::Id peerId = data.record.peerId;
        ZelvioTransport transport(&app, "127.0.0.1", 1, false, peerId, std::move(data));
        const wxString idText = base58Encode(clientId().data(), clientId().size());
        // Role 1 connects as the client and role 0 waits as the server, and the text says which.
        // It names the peer by its ID in Base58, not by its address.
        EXPECT_EQ(transport.connect().error(), wxString::Format(role == 1 ? "(Client Mode) Connection to Zelvio peer %s timed out"
                                                                  : "(Server Mode) Connection to Zelvio peer %s timed out",
                                                        idText));
        ::close(silent);
    }
}

}  // namespace
