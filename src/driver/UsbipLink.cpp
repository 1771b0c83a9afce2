/*
 * Carries requests from the kernel to a handler and replies back over one socket, with a thread
 * for each direction. The receive thread decodes a header and calls the handler, which can park a
 * request with addPending until takePending claims it. Replies enter through queueReply, which
 * writes on the calling thread when nothing is ahead and otherwise leaves them to the writer
 * thread. The writing flag, guarded by writeMutex, keeps two threads from mixing their bytes. A
 * failed write or an ended receive loop shuts the socket down, which releases the other thread
 * too.
 */
#include "UsbipLink.h"

#include <sys/socket.h>
#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Every text must take an unsigned long and then a string, since writeReply passes those two
// whichever text comes back.
const char* writeFailureText(UsbipReply::Kind kind, bool inHeader) {
    switch (kind) {
        case UsbipReply::Submit:
        case UsbipReply::SubmitInData:
            return inHeader ? "Send RET_SUBMIT to vhci_hcd failed, error %lu (%s)"
                            : "Failed to send retSubmit IN data, error %lu (%s)";
        case UsbipReply::ClearHaltAck: return "Send RET_SUBMIT (CLEAR_HALT ACK) to vhci_hcd failed, error %lu (%s)";
        case UsbipReply::IsoAck: return "Send RET_SUBMIT (ISO_ACK) to vhci_hcd failed, error %lu (%s)";
        case UsbipReply::Unlink: return "Send manual RET_UNLINK to vhci_hcd (second) failed, error %lu (%s)";
        case UsbipReply::SetAddress: return "Sending manual ret_submit for SET_ADDRESS, error %lu (%s)";
    }
    return "Send to vhci_hcd failed, error %lu (%s)";
}

}  // namespace

// fd is read from the member socket, which must stay declared before fd: members are built in
// declaration order, not in the order of this list.
UsbipLink::UsbipLink(OwnedFd s, uint64_t deviceKey, uint32_t devid, UsbipLinkHandler* handler)
    : socket(std::move(s)), fd(socket.get()), deviceKey(deviceKey), localDevid(devid), handler(handler) {}

UsbipLink::~UsbipLink() {
    shutdown();
    join();
}

void UsbipLink::start() {
    writerThread = std::thread([this] { writerThreadRoutine(); });
    rxThread = std::thread([this] { rxThreadRoutine(); });
}

void UsbipLink::shutdown() {
    // Set before the socket goes down, so the errors this provokes in the two threads are not
    // logged.
    closing = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(writeMutex);
    writerStop = true;
    writeCondition.notify_all();
}

void UsbipLink::join() {
    // A thread that joined itself would deadlock, so a call from one of the two skips that one.
    if (rxThread.joinable() && rxThread.get_id() != std::this_thread::get_id()) rxThread.join();
    if (writerThread.joinable() && writerThread.get_id() != std::this_thread::get_id()) writerThread.join();
}

int UsbipLink::readExactly(void* buffer, std::size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    // recv may return less than asked: 48 bytes can come as 20 and then 28. With n at 0 the result
    // is 1 and the socket is not touched.
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            errno = 0;
            return 0;
        }
        got += static_cast<std::size_t>(r);
    }
    return 1;
}

void UsbipLink::addPending(uint32_t seqnum, PendingUrb urb) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending[seqnum] = std::move(urb);
}

std::optional<PendingUrb> UsbipLink::takePending(uint32_t seqnum) {
    // Find and erase share one lock, so two callers after the same seqnum cannot both get the
    // request; the later one gets nullopt.
    std::lock_guard<std::mutex> lock(pendingMutex);
    auto it = pending.find(seqnum);
    if (it == pending.end()) return std::nullopt;
    PendingUrb urb = std::move(it->second);
    pending.erase(it);
    return urb;
}

std::size_t UsbipLink::pendingCount() const {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return pending.size();
}

void UsbipLink::purgePending() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending.clear();
}

void UsbipLink::queueReply(UsbipReply reply) {
    std::unique_lock<std::mutex> lock(writeMutex);
    if (writerStop || writeFailed) return;
    // The queue can be empty while a reply is still going out, so writing has to be tested too or
    // this reply could cut into that one.
    if (writing || !writeQueue.empty()) {
        writeQueue.push_back(std::move(reply));
        writeCondition.notify_one();
        return;
    }
    // Nothing ahead of it: write it here and spare the hand-over, unless the
    // socket is full.
    writing = true;
    // Other callers can queue during the system call; writing keeps them and the writer thread off
    // the socket.
    lock.unlock();
    WriteResult result = writeReply(reply, false);
    lock.lock();
    writing = false;
    if (result == WriteResult::Failed) {
        writeFailedLocked();
        return;
    }
    // Back to the front, because later replies may have been queued meanwhile. Its sent count
    // tells the writer where to go on.
    if (result == WriteResult::WouldBlock) writeQueue.push_front(std::move(reply));
    // The writer waits while a reply is written here; wake it only when it has work or must end.
    if (writerStop || !writeQueue.empty()) writeCondition.notify_one();
}

void UsbipLink::writeFailedLocked() {
    // A broken socket cannot carry later replies in step; the kernel sees the
    // device go, and the receive thread ends.
    writeFailed = true;
    writeQueue.clear();
    ::shutdown(fd, SHUT_RDWR);
    writeCondition.notify_all();
}

void UsbipLink::rxThreadRoutine() {
    uint8_t raw[usbip::HEADER_SIZE];
    for (;;) {
        int r = readExactly(raw, sizeof raw);
        if (r < 0) {
            if (!closing) {
                int e = errno;
                wxLogError("Receive usbip header failed, error %lu (%s)", (unsigned long)e, strerror(e));
            }
            break;
        }
        if (r == 0) break;  // end of stream: the kernel let the device go
        usbip::Header header = usbip::decodeHeader(raw);
        if (header.command == usbip::CMD_UNLINK) {
            handler->handleUnlink(*this, header);
        } else if (header.command == usbip::CMD_SUBMIT) {
            // The handler must have read all data belonging to this request when it returns,
            // because the next 48 bytes are taken as a header.
            if (!handler->handleSubmit(*this, header)) break;
        } else {
            // Nothing after an unknown header can be trusted to be in step.
            wxLogError("Unknown usbip header.base.command %u ", header.command);
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        // Changed under the lock, so the writer cannot miss the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(writeMutex);
        writerStop = true;
        writeCondition.notify_all();
    }
    purgePending();
    rxDone = true;
    handler->linkClosed(*this);
}

void UsbipLink::writerThreadRoutine() {
    std::unique_lock<std::mutex> lock(writeMutex);
    for (;;) {
        // A stop alone does not end the wait while a caller is writing, since that caller may
        // still put an unfinished reply back. A failure does end it.
        writeCondition.wait(lock, [this] { return writeFailed || (!writing && (writerStop || !writeQueue.empty())); });
        // Tests the queue, not writerStop, so replies queued before a stop are still tried; on a
        // socket already shut down the first one fails and ends the thread.
        if (writeFailed || writeQueue.empty()) return;
        UsbipReply reply = std::move(writeQueue.front());
        writeQueue.pop_front();
        writing = true;
        lock.unlock();
        WriteResult result = writeReply(reply, true);
        lock.lock();
        writing = false;
        if (result != WriteResult::Done) {
            writeFailedLocked();
            return;
        }
    }
}

UsbipLink::WriteResult UsbipLink::writeReply(UsbipReply& reply, bool wait) {
    // Built afresh for every write, in a list each thread keeps.
    thread_local std::vector<iovec> iov;
    iov.clear();
    // Points into the reply itself, whose address changes as it moves through the queue, so a list
    // kept from an earlier write would be stale.
    iov.push_back({reply.header, usbip::HEADER_SIZE});
    if (reply.data.iov_len) iov.push_back(reply.data);
    for (const iovec& piece : reply.pieces)
        if (piece.iov_len) iov.push_back(piece);
    if (!reply.trailer.empty()) iov.push_back({reply.trailer.data(), reply.trailer.size()});

    // Step over what went out already; a piece written in part continues from its rest.
    std::size_t first = 0;
    // With a 48-byte header, 100 bytes of data and n at 60, the header is passed over and the data
    // continues at byte 12 with 88 left.
    auto skip = [&](std::size_t n) {
        while (first < iov.size() && n >= iov[first].iov_len) {
            n -= iov[first].iov_len;
            ++first;
        }
        if (first < iov.size() && n) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + n;
            iov[first].iov_len -= n;
        }
    };
    skip(reply.sent);
    while (first < iov.size()) {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        // sendmsg refuses more than IOV_MAX pieces, so a longer reply takes several rounds.
        msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
        // MSG_NOSIGNAL turns a closed peer into EPIPE where SIGPIPE would end the process.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteResult::WouldBlock;
            int e = errno;
            if (e != EPIPE && e != EBADF && !closing)
                wxLogError(writeFailureText(reply.kind, reply.sent < usbip::HEADER_SIZE), (unsigned long)e, strerror(e));
            return WriteResult::Failed;
        }
        reply.sent += static_cast<std::size_t>(n);
        skip(static_cast<std::size_t>(n));
    }
    return WriteResult::Done;
}
