#pragma once
// The control channel's transports: a pair of named pipes (one request line
// in, one reply out; open to every local user for the query and device
// commands) and a Unix stream socket (one request per connection, ended by
// the byte 0x04; the caller's user decides what it may run).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "IPCPaths.h"
#include "IPCServer.h"
#include "OwnedFd.h"

// Bounds that keep a local caller from holding the channel.
struct ChannelLimits {
    // A socket request longer than this is answered with an error.
    std::size_t maxRequestBytes = 64 * 1024;
    // A request must be complete this long after its first byte (pipe) or
    // after the connection was accepted (socket).
    std::chrono::milliseconds readTimeout{5000};
    // The reply must be taken (and the response pipe opened) within this.
    std::chrono::milliseconds writeTimeout{5000};
    // Socket connections served at once for callers that are neither root
    // nor the client's own user, all of them together and each of them; more
    // are answered with an error.
    std::size_t maxConnections = 16;
    std::size_t maxConnectionsPerUser = 8;
    // The same for root and the client's own user, kept apart, so that no
    // other user can crowd them out.
    std::size_t maxOwnerConnections = 16;
    // Refused connections, and connections closed without a complete
    // request, are logged once per interval each, with their number.
    std::chrono::milliseconds refusalLogInterval{10000};
};

class PosixIPCServer : public IPCServer {
public:
    // A pipe request is one line of at most this many bytes (its line feed
    // included); a longer one is refused whole.
    static constexpr std::size_t kPipeLineLimit = 1023;

    PosixIPCServer(Application& application, bool isService, IPCPathsRecord paths = IPCPaths,
                   ChannelLimits limits = ChannelLimits());
    ~PosixIPCServer() override;

    Result<> start() override;
    void stop() override;

    const IPCPathsRecord& paths() const { return channelPaths; }
    // Socket connections being served right now.
    std::size_t connectionsInProgress();

private:
    enum class Wait { Ready, Stopped, TimedOut };
    enum class PipeLine { Complete, TooLong, Nothing };

    void connectionThreadRoutine();  // the pipe loop
    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(OwnedFd socket, bool privileged);

    bool openSocket();
    PipeLine readPipeLine(std::string* line);
    // The reply to the request bytes a transport received.
    std::string answer(const std::string& request, bool privileged);
    bool reopenRequestPipe();
    // Reads and drops what the request pipe holds now, without waiting.
    void discardWaitingBytes();
    void writeResponse(const std::string& reply);
    bool sendAll(int fd, const std::string& bytes, bool socket);
    // Waits until `fd` has `events` (or the stop), at most until `deadline`
    // (none when it is max()).
    Wait waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);
    bool pauseUnlessStopped(std::chrono::milliseconds pause);
    void reapConnections(bool all);
    // connectionsMutex held: whether one more connection of this caller is served.
    bool roomFor(bool privileged, uid_t uid) const;
    // A connection refused for want of room: counted, and logged with the
    // others refused since the last record once the interval has passed.
    void noteRefusal(bool privileged, uid_t uid);
    void logPendingRefusals();
    // A socket connection closed for want of a complete request within the
    // read time-out: counted and logged the same way (any connection thread).
    void noteUnfinishedRequest();
    void logPendingUnfinishedLocked();  // unfinishedMutex held

    const IPCPathsRecord channelPaths;
    const ChannelLimits limits;

    OwnedFd wakeFd;        // readable once stop has begun
    OwnedFd requestFd;     // read end of the request pipe
    OwnedFd listenSocket;
    bool started = false;
    std::thread fifoThread;
    std::thread socketThread;

    struct Connection {
        std::thread thread;
        std::atomic<bool> finished{false};
        bool privileged = false;
        uid_t uid = static_cast<uid_t>(-1);
    };
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;

    // Refusals since the last record (the acceptor thread's own).
    std::size_t refusalsNotLogged = 0;
    uid_t lastRefusedUid = 0;
    bool lastRefusedPrivileged = false;
    std::chrono::steady_clock::time_point nextRefusalRecord{};

    // Connections closed without a complete request since the last record.
    std::mutex unfinishedMutex;
    std::size_t unfinishedNotLogged = 0;
    std::chrono::steady_clock::time_point nextUnfinishedRecord{};
};
