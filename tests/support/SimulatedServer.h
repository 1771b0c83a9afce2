#pragma once
// A simulated USB server on loopback, the peer of the connection, driver and
// control-channel tests and of the benchmarks.
//
// It listens on 127.0.0.1 (port chosen by the kernel), serves each client on
// its own thread with its own frame codec (SimFrame.h), and by default:
//   ClientHello   -> ServerHello (protocol 8, a uuid of its own per session)
//   ClientReady   -> one DeviceInfo per device
//   Ping          -> Pong
//   UseDevice     -> full BindAck, then DeviceInfo (state 3, bound to the session);
//                    -6 (queued) while another session holds a device that queues
//   StopUsingDevice -> UnbindAck, then DeviceInfo (state 1)
//   RenameServer  -> ServerConfigChanged with the new name, to every client
//   SetDeviceNickname -> DeviceInfo with the nickname, to every client
//   GetDeviceBoundTime, GetDeviceLastAccess -> the device's boundSeconds,
//   lastAccessSeconds
//   CtrlTransfer, BulkIntTransfer, IsoTransfer, PackedIsoTransfer, ClearHalt,
//   Unlink -> their answers, echoing request id and address
//   InternalCtrlTransfer -> InternalCtrlTransferAck, echoing context and
//   address, with the result internalCtrlResult
// Every received message is recorded. Tests replace or extend any of this
// with onMessage, send whatever they like, inject faults, and have answers
// come late, when the test lets them (holdAnswers). Waiting is done on
// conditions (waitFor...), never by sleeping.
//
//   SimulatedServer server;
//   server.addDevice(SimulatedServer::Device::make(0x10001, 0x1234, 0x5678));
//   ASSERT_TRUE(server.start());
//   ... connect the client to server.port() ...
//   ASSERT_TRUE(server.waitForMessage(10 /* Ping */));
//   server.injectFault(0, SimulatedServer::Fault::AbruptClose);

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimFrame.h"

struct ssl_st;
struct ssl_ctx_st;

namespace sim {

using Uuid = std::array<uint8_t, 16>;

class SimulatedServer;

// One accepted client.
class SimSession {
public:
    size_t index() const { return sessionIndex; }
    // The uuid this session's hello gives the client.
    const Uuid& uuid() const { return sessionUuid; }
    bool isOpen() const { return open.load(); }
    bool isReady() const { return ready.load(); }  // ClientReady seen
    std::string clientIdentity() const;
    ~SimSession();

    // Sends one message as a frame; false once the session is closed.
    bool send(const SimMessage& m, bool compress = false);
    // Writes bytes as they are (for malformed frames).
    bool sendRaw(const std::vector<uint8_t>& bytes);
    // Stops answering anything (pings included) but keeps reading.
    void setSilent(bool s) { silent = s; }
    bool isSilent() const { return silent.load(); }

private:
    friend class SimulatedServer;
    SimSession(SimulatedServer& server, size_t index, int fd, const Uuid& uuid);
    bool writeAll(const uint8_t* data, size_t n);
    void requestClose(bool abrupt);
    // TLS: the handshake, then the socket made non-blocking; false when it failed.
    bool acceptTls(ssl_ctx_st* context);
    // One read or write of the TLS session under its lock, waiting on the
    // socket while the session wants it: its count, 0 at the peer's close,
    // -1 on a failure.
    template <class Call>
    int callTls(Call&& call);
    // Some bytes from the TLS session (FrameReader::ByteSource).
    ssize_t readTls(uint8_t* out, size_t n);
    // Waits until the socket is ready for `events` or closed.
    bool waitSocket(short events) const;

    SimulatedServer& server;
    const size_t sessionIndex;
    int fd;
    const Uuid sessionUuid;
    std::mutex writeMutex;
    // Held while a message of the session is acted on: one at a time, as the
    // session's own thread does, also for a late decision the test lets go.
    std::mutex handling;
    std::atomic<bool> open{true};
    std::atomic<bool> ready{false};
    std::atomic<bool> silent{false};
    std::atomic<bool> abortOnClose{false};
    // The TLS session, if the server terminates TLS; every call into it is
    // made under `tlsMutex` (the reader and the writers are different threads).
    ssl_st* ssl = nullptr;
    std::mutex tlsMutex;
    std::string identity;  // under the server's mutex
    std::map<uint32_t, std::string> givenPasswords;  // address -> digest; under the server's mutex
    std::thread reader;
};

class SimulatedServer {
public:
    struct Options {
        uint8_t protocolVersion = 8;
        uint8_t major = 4, minor = 9, revision = 0;
        std::string name = "Simulated Server";
        std::string serial = "SIM-0001";
        std::string hostname = "simhost";
        std::string interfaceName = "lo";
        uint32_t helloLength = 724;  // payload length of the ServerHello
        uint8_t remoteAdmin = 0;
        bool supportsUAS = false;
        bool answerHello = true;
        bool answerPings = true;
        bool sendDevicesWhenReady = true;
        bool compressReplies = false;  // LZ4 on every reply that gets smaller
        // Keeps every received message for inspection; benchmarks turn it off
        // so that the log neither grows without bound nor costs a copy each.
        bool recordMessages = true;
        // The IPv4 or IPv6 address it listens on (in the network namespace
        // of the thread that starts it).
        std::string bindAddress = "127.0.0.1";
        uint16_t bindPort = 0;  // 0: a free port the kernel picks
        // As a real server does: when a session ends, the devices it held
        // are free again (and reported so to the other sessions).
        bool releaseDevicesOfClosedSession = false;
        // What InternalCtrlTransfer (a control request the server performs
        // on a hub for the client) answers, in InternalCtrlTransferAck.
        int32_t internalCtrlResult = 1;
        // Terminates TLS itself with the test PKI's server certificate, as a
        // server with TLS switched on does: the benchmark's measure of the
        // client's TLS with no hop between it and the server's end.
        bool tls = false;
    };

    struct Device {
        uint32_t address = 0;
        uint16_t idVendor = 0, idProduct = 0;
        std::string vendor = "Sim Vendor", product = "Sim Device", serial, nickname;
        uint8_t state = 1;  // bit 0 present, bit 1 in use
        Uuid boundUuid{};
        uint8_t interfaceClass = 0xFF;
        uint8_t speed = 2;            // BindAck speed: 0 low, 1 full, 2 high, 3 super
        int32_t bindResult = 1;       // what UseDevice answers
        uint32_t bindAckLength = 0;   // payload length of a successful BindAck; 0: all of it
        int32_t unbindResult = 0;     // what StopUsingDevice answers
        // As a server that queues requests does: UseDevice while another
        // session holds the device is answered "busy, queued" (-6), and the
        // client asks again once the device shows up free. A free device
        // gets the answer above.
        bool queuesWhileHeld = false;
        // A protected device: the MD5 digest of its password in lowercase
        // hex. UseDevice is refused (password required, -7) until the session
        // has sent this digest in a DevicePassword, and a wrong one is
        // refused once as wrong (-8). Empty: no password.
        std::string passwordDigest;
        int32_t portPowerResult = 0;  // what PortPower answers
        uint32_t infoLength = 571;    // payload length of its DeviceInfo
        std::vector<uint8_t> descriptors;  // device + configuration descriptors; built when empty
        // The rest of the record its DeviceInfo carries.
        uint8_t numConfigurations = 1, numInterfaces = 1, interfaceSubClass = 0, interfaceProtocol = 0;
        std::array<uint8_t, 4> boundIPv4{};
        std::array<uint8_t, 16> boundIPv6{};
        std::string clientId, boundHostname, boundTime;
        // What GetDeviceBoundTime and GetDeviceLastAccess answer, as given:
        // seconds in use or the moment of the bind (seconds since 1970),
        // seconds since the last access (INT32_MIN: none known).
        int64_t boundSeconds = 0;
        int32_t lastAccessSeconds = INT32_MIN;
        bool hideClientInfo = false;
        uint8_t hubPort = 0, hubContainerIdPrefix = 0, containerIdPrefix = 0, numPorts = 0;
        uint32_t hubAddress = 0;
        Uuid hubContainerId{}, containerId{};

        static Device make(uint32_t address, uint16_t idVendor, uint16_t idProduct);
    };

    enum class Fault {
        OversizePrefix,          // uncompressed size one over the 50 MiB cap
        OversizeCompressedSize,  // compressed size one over the cap
        LyingHeaderLength,       // a frame whose header claims more payload than it has
        UndersizeFrame,          // a frame shorter than a header
        TruncatedPayload,        // a prefix for 200 bytes, 100 of them, then the end
        MalformedLz4,            // a compressed body that is not LZ4
        ShortLz4Block,           // an LZ4 block that decodes to a header only, for a 4096-byte message
        GarbageAfterFrame,       // a valid Pong followed by bytes that are no frame
        Silent,                  // answer nothing from now on
        GracefulClose,           // FIN
        AbruptClose,             // RST
    };

    using Handler = std::function<void(SimSession& session, const SimMessage& request)>;

    SimulatedServer();
    explicit SimulatedServer(Options options);
    ~SimulatedServer();
    SimulatedServer(const SimulatedServer&) = delete;
    SimulatedServer& operator=(const SimulatedServer&) = delete;

    // Listens on the bind address (127.0.0.1) on a free port and starts accepting.
    bool start();
    uint16_t port() const { return listenPort; }
    // Closes every session and joins every thread; also done by the destructor.
    void stop();

    // Options may be changed while running (applies to later messages).
    Options options() const;
    void setOptions(const Options& o);

    // --- Devices ---------------------------------------------------------
    // Adds or replaces (by address) a device and reports it to ready sessions.
    void addDevice(const Device& d);
    // Reports the device with state 0 and forgets it.
    void removeDevice(uint32_t address);
    std::optional<Device> device(uint32_t address) const;
    std::vector<Device> devices() const;
    // The DeviceInfo this server sends for a device.
    SimMessage deviceInfo(const Device& d) const;
    // Reports a device to every ready session.
    void broadcastDevice(const Device& d);

    // --- Lists the server keeps --------------------------------------------
    // Its reverse clients ("host:port") and its ignored devices
    // ("vid/pid[/serial]", the ids in hexadecimal), each sent to a client as
    // one text joined by ","; clients add to and take from them.
    void setReverseClients(std::vector<std::string> clients);
    std::vector<std::string> reverseClients() const;
    void setIgnoredDevices(std::vector<std::string> entries);
    std::vector<std::string> ignoredDevices() const;

    // --- Sessions --------------------------------------------------------
    size_t sessionCount() const;  // accepted so far
    std::shared_ptr<SimSession> session(size_t index) const;
    bool waitForSessions(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool waitForSessionClosed(size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool send(size_t session, const SimMessage& m, bool compress = false);
    void sendToAll(const SimMessage& m, bool compress = false);

    // --- Behaviour -------------------------------------------------------
    // Replaces the default answer to a type; the handler runs on the
    // session's thread. defaultReply gives the built-in answer on demand.
    void onMessage(uint8_t type, Handler handler);
    void clearHandler(uint8_t type);
    void defaultReply(SimSession& session, const SimMessage& request);
    void injectFault(size_t session, Fault fault);

    // --- Late answers --------------------------------------------------------
    // How a message is answered late: the server decides only when the test
    // lets it, on its state then (a USE another request overtakes), or it
    // decides and acts at once (binds, reports the device) and only its
    // answer to the asking session waits.
    enum class Late { Decision, Answer };
    // From now on messages of `type` are answered late as `how` says; they
    // are recorded as they come, and nothing else waits for them.
    void holdAnswers(uint8_t type, Late how);
    // Answers of `type` that wait for the test.
    size_t heldAnswers(uint8_t type) const;
    // Lets every waiting answer of `type` go, in the order the messages came
    // (a decision is taken now, on this thread), and answers that type at
    // once again; returns how many went.
    size_t releaseAnswers(uint8_t type);

    // --- Late records ----------------------------------------------------------
    // From now on the records of changed devices (a bind, a release, a device
    // added or changed by the test) wait, in order, until the test lets them
    // go; the answers themselves (BindAck, UnbindAck) go at once, as a server
    // that reports the device a moment after its answer does.
    void holdRecords();
    size_t heldRecords() const;
    // Sends every waiting record, and sends records at once again; returns
    // how many went.
    size_t releaseRecords();

    // --- Inspection ------------------------------------------------------
    struct Received {
        size_t session;
        SimMessage message;
    };
    std::vector<Received> received() const;
    std::vector<SimMessage> receivedOfType(uint8_t type) const;
    size_t countReceived(uint8_t type) const;
    // Frames from the client this server could not decode (it closes them).
    std::vector<std::string> codecErrors() const;

    // Waits until pred holds; pred runs (under the server's lock, so it sees a
    // steady state and may call the getters above) whenever anything is
    // received, a session opens or closes, or the limit passes.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The first received message (from the n-th on) of the type, waiting for it.
    std::optional<SimMessage> waitForMessage(uint8_t type, std::chrono::milliseconds limit = std::chrono::seconds(10),
                                             size_t skip = 0);

    // Builders for what this server sends.
    SimMessage serverHello(const SimSession& s) const;
    // The name (and serial) as a configuration report, without a rendezvous address.
    SimMessage serverConfigChanged() const;
    SimMessage bindAck(const Device& d) const;

private:
    friend class SimSession;
    void acceptLoop();
    void serve(std::shared_ptr<SimSession> s);
    void handle(SimSession& s, const SimMessage& m);
    void answerCtrlTransfer(SimSession& s, const SimMessage& m);
    void answerBulkTransfer(SimSession& s, const SimMessage& m);
    void answerIsoTransfer(SimSession& s, const SimMessage& m);
    void notifyAll();
    // To every open session that has sent ClientReady.
    void sendToReady(const SimMessage& m);
    bool sendReply(SimSession& s, const SimMessage& m);

    // Recursive, so that a waitFor predicate may call this server's getters.
    mutable std::recursive_mutex mutex;
    std::condition_variable_any changed;
    Options opts;
    std::map<uint32_t, Device> deviceMap;
    std::vector<std::string> reverseClientList;
    std::vector<std::string> ignoredDeviceList;
    std::map<uint32_t, std::vector<uint8_t>> echoData;  // per device: OUT bulk data waiting for an IN
    std::map<uint8_t, Handler> handlers;
    // Per type of message answered late: how, and what waits (the session
    // and either the message to decide on or the answer to send it).
    struct Held {
        std::shared_ptr<SimSession> session;
        SimMessage message;
    };
    struct LateAnswers {
        Late how = Late::Decision;
        std::vector<Held> waiting;
    };
    std::map<uint8_t, LateAnswers> late;
    // Records waiting for releaseRecords, while holdingRecords.
    bool holdingRecords = false;
    std::vector<SimMessage> waitingRecords;
    // Runs the handler of the message's type, or the default answer.
    void answer(SimSession& s, const SimMessage& m);
    std::vector<std::shared_ptr<SimSession>> sessions;
    std::vector<Received> log;
    std::vector<std::string> errors;

    int listenFd = -1;
    uint16_t listenPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> recording{true};  // opts.recordMessages, read without the lock
    ssl_ctx_st* tlsContext = nullptr;     // with opts.tls, from start() on
    std::thread acceptor;
};

}  // namespace sim
