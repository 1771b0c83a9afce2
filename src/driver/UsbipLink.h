#pragma once
// The driver's end of one attached device's USB/IP socket.
//
// Each link has its own receive thread (reads the kernel's requests and hands
// them to its handler) and its own writer thread (writes the replies queued to
// it), so a device whose socket stops draining never holds up another device.
// Requests that wait for a server answer are kept per link: an answer can only
// ever reach the socket its request came from, and they go when the link goes.
//
// A link has one owner, which joins both threads (join(), or the destructor)
// before the link goes; the handler's calls come from the receive thread, so
// the owner never lets a link go from inside one of them.

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Message.h"
#include "OwnedFd.h"
#include "UsbipProtocol.h"

class UsbipLink;

// The send buffer the driver asks for on its end of a device socket (the
// kernel reports twice this, its bookkeeping included).
inline constexpr int kDeviceSocketSendBuffer = 2 * 1024 * 1024;

// One kernel request that waits for the server's answer.
struct PendingUrb {
    usbip::Header header;
    std::vector<uint8_t> isoDescriptors;  // as received, 16 bytes per packet
    uint8_t answerType = 0;               // the server message type that answers it
};

// One reply to the kernel: a header and data pieces written back to back.
// `answer` is the server message the pieces point into, kept until written.
struct UsbipReply {
    enum Kind { Submit, SubmitInData, ClearHaltAck, IsoAck, Unlink, SetAddress };
    Kind kind = Submit;
    uint8_t header[usbip::HEADER_SIZE]{};
    iovec data{};                  // the data of a transfer reply, when it has any
    std::vector<iovec> pieces;     // after it: the packets of an isochronous reply
    std::vector<uint8_t> trailer;  // written after the pieces (isochronous descriptors)
    Message answer;
    std::size_t sent = 0;  // bytes already written
};

class UsbipLinkHandler {
public:
    virtual ~UsbipLinkHandler() = default;
    // A CMD_SUBMIT whose header has been read; the handler reads the request's
    // OUT data and descriptors with link.readExactly. False ends the link.
    virtual bool handleSubmit(UsbipLink& link, const usbip::Header& header) = 0;
    virtual void handleUnlink(UsbipLink& link, const usbip::Header& header) = 0;
    // The receive thread is ending (finished() is already true, so a join
    // waits only for this call); the socket is shut down and the pending
    // requests are gone. Runs on the receive thread.
    virtual void linkClosed(UsbipLink& link) = 0;
};

class UsbipLink {
public:
    // Takes the driver's end of the device socket.
    UsbipLink(OwnedFd socket, uint64_t deviceKey, uint32_t devid, UsbipLinkHandler* handler);
    // Ends and joins both threads.
    ~UsbipLink();
    UsbipLink(const UsbipLink&) = delete;
    UsbipLink& operator=(const UsbipLink&) = delete;

    void start();
    // Ends both threads soon: blocked reads and writes return.
    void shutdown();
    // Waits for both threads; never from one of them.
    void join();
    bool finished() const { return rxDone.load(); }

    uint64_t key() const { return deviceKey; }
    uint16_t connectionId() const { return static_cast<uint16_t>(deviceKey >> 32); }
    uint32_t address() const { return static_cast<uint32_t>(deviceKey); }
    uint32_t devid() const { return localDevid; }

    // Reads exactly n bytes: 1 done, 0 end of stream, -1 error (errno set).
    int readExactly(void* buffer, std::size_t n);

    // Stored before the request's message goes to the server, so an answer
    // always finds it. A seqnum already present is replaced.
    void addPending(uint32_t seqnum, PendingUrb urb);
    std::optional<PendingUrb> takePending(uint32_t seqnum);
    std::size_t pendingCount() const;

    // Writes a reply, or as much of it as the socket takes at once, and leaves
    // the rest to the writer thread; never blocks. Replies keep their order;
    // they are dropped once the link has failed.
    void queueReply(UsbipReply reply);

private:
    void rxThreadRoutine();
    void writerThreadRoutine();
    enum class WriteResult { Done, WouldBlock, Failed };
    WriteResult writeReply(UsbipReply& reply, bool wait);
    void writeFailedLocked();
    void purgePending();

    const OwnedFd socket;
    const int fd;  // socket's number
    const uint64_t deviceKey;
    const uint32_t localDevid;
    UsbipLinkHandler* handler;

    std::thread rxThread;
    std::thread writerThread;
    std::atomic<bool> rxDone{false};
    std::atomic<bool> closing{false};

    mutable std::mutex pendingMutex;
    std::map<uint32_t, PendingUrb> pending;

    std::mutex writeMutex;
    std::condition_variable writeCondition;
    std::deque<UsbipReply> writeQueue;
    bool writerStop = false;
    bool writeFailed = false;
    bool writing = false;  // a reply is being written (by the writer or a caller)
};
