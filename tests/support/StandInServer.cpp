/*
 * Plays the server end for a client driver within one process. Messages given to
 * queueMsgToConnection go to a single worker thread, which logs each one, acts it out on the
 * FakeUsbDevice at its address and hands the reply to the driver's driverTxPut. Bulk IN requests
 * the device has no data for are parked until OUT data, releaseParked, an Unlink or the close of
 * the connection takes them off the list. One mutex guards the connections, jobs, log and parked
 * requests; driverMutex guards the driver pointer and is taken only after the first is released. A
 * device must be added before bind is called for it.
 */
#include "StandInServer.h"

#include <cstring>

#include "EventBus.h"
#include "MessageCatalogue.h"
#include "Payloads.h"

namespace {

// Copies byte by byte because the fields sit at unaligned offsets such as 33 and 37; the value
// keeps the host's byte order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The thread may run before the constructor's body does, so the members workerRoutine uses have to
// be initialised ahead of worker.
StandInServer::StandInServer() : worker([this] { workerRoutine(); }) {}

StandInServer::~StandInServer() {
    {
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. Jobs still queued at this point are dropped without being logged.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

// Waits for a delivery in progress, as deliver holds the same lock during driverTxPut. Once
// setDriver(nullptr) returns, the old driver gets no further calls and may be destroyed; later
// messages are discarded.
void StandInServer::setDriver(ClientDriver* d) {
    std::lock_guard<std::mutex> lock(driverMutex);
    driver = d;
}

void StandInServer::deliver(Message msg, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(driverMutex);
    if (driver) driver->driverTxPut(std::move(msg), connectionId);
}

void StandInServer::addConnection(uint16_t connectionId, const wxString& serial, uint8_t major, uint8_t minor,
                                  uint8_t revision) {
    std::lock_guard<std::mutex> lock(mutex);
    Connection& c = connections[connectionId];
    c.serial = serial;
    c.major = major;
    c.minor = minor;
    c.revision = revision;
}

// Creates the connection entry if there is none yet. Adding at an address already in use destroys
// the device there, so a reference returned for it earlier must no longer be used.
FakeUsbDevice& StandInServer::addDevice(uint16_t connectionId, uint32_t address, uint8_t speed,
                                        const std::string& product, const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = connections[connectionId].devices[address];
    slot = std::make_unique<FakeUsbDevice>(0x1209, 0x0001, speed, product, serial);
    return *slot;
}

void StandInServer::setFaults(uint16_t connectionId, const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex);
    connections[connectionId].faults = faults;
}

// The entry stays in the map marked as not open, so queueMsgToConnection and the server getters
// then treat it as gone, while its parked requests are dropped unanswered.
void StandInServer::closeConnection(uint16_t connectionId) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections[connectionId].open = false;
        std::erase_if(parked, [&](const Parked& p) { return p.connectionId == connectionId; });
    }
    // Posted after the mutex is released, so that a subscriber can call back into this class
    // without deadlocking.
    ConnectionEvent closed;
    closed.connectionId = connectionId;
    closed.state = ConnectionEvent::kClosed;
    bus::post<EventId::ConnectionChanged>(closed);
}

// Reports a successful bind unasked, without a UseDevice from the client. The device must exist:
// at() throws for an unknown connection or address. What the message needs is copied under the
// lock, and the message is built and delivered outside it.
void StandInServer::bind(uint16_t connectionId, uint32_t address) {
    std::vector<uint8_t> block;
    std::string name;
    uint8_t speed = 2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const FakeUsbDevice& d = *connections.at(connectionId).devices.at(address);
        block = d.descriptorBlock();
        name = d.product;
        speed = d.speed;
    }
    // The descriptor block has a fixed size on the wire, so a shorter one is padded with zeros.
    // That puts the name at a constant offset: 33 header + 4 result + 1 speed + 65553 block =
    // 65591.
    block.resize(65553);
    Message msg = makeMessage(MsgType::BindAck, 4 + 1 + 65553 + static_cast<uint32_t>(name.size()) + 1, address);
    put32(msg.data() + 33, 1);
    msg.data()[37] = speed;
    std::memcpy(msg.data() + 38, block.data(), block.size());
    std::memcpy(msg.data() + 65591, name.data(), name.size());
    sendToDriver(std::move(msg), connectionId);
}

// Goes straight to the driver: unlike answer, it neither checks that the connection is open nor
// applies the wrongRequestId fault.
void StandInServer::sendToDriver(Message msg, uint16_t connectionId) { deliver(std::move(msg), connectionId); }

void StandInServer::unbind(uint16_t connectionId, uint32_t address, int32_t result) {
    Message msg = makeMessage(MsgType::UnbindAck, 4, address);
    put32(msg.data() + 33, static_cast<uint32_t>(result));
    sendToDriver(std::move(msg), connectionId);
}

std::vector<StandInServer::Received> StandInServer::received() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

// Searches the whole log, so a message received before the call counts as well. pred runs with the
// mutex held and must not call methods of this class that lock it.
bool StandInServer::waitFor(const std::function<bool(const Received&)>& pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] {
        for (const Received& r : log)
            if (pred(r)) return true;
        return false;
    });
}

std::size_t StandInServer::parkedRequests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return parked.size();
}

// Waits for exactly this number, not for at least this many.
bool StandInServer::waitForParked(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return parked.size() == count; });
}

// Gives every parked request the same data, each cut to its own requested length. The list is
// swapped out first because answerBulkIn takes the mutex itself.
void StandInServer::releaseParked(const std::vector<uint8_t>& data) {
    std::vector<Parked> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.swap(parked);
    }
    for (const Parked& p : waiting) answerBulkIn(p.connectionId, p.requestId, p.address, p.length, data);
}

// Takes over the message only when it returns true; for an unknown or closed connection msg is
// left untouched with the caller.
bool StandInServer::queueMsgToConnection(uint16_t connectionId, Message& msg) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(connectionId);
        if (it == connections.end() || !it->second.open) return false;
        jobs.push_back(Job{std::move(msg), connectionId});
    }
    changed.notify_all();
    return true;
}

wxString StandInServer::getServerSerial(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    return it == connections.end() || !it->second.open ? wxString() : it->second.serial;
}

bool StandInServer::getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = connections.find(connectionId);
    if (it == connections.end() || !it->second.open) return false;
    major = it->second.major;
    minor = it->second.minor;
    revision = it->second.revision;
    return true;
}

// Also answers for a closed connection, since only the presence of the device is checked. When
// found is false, the vendor and product ids are not written.
wxString StandInServer::getDeviceSerial(uint16_t connectionId, uint32_t address, uint16_t* idVendor,
                                        uint16_t* idProduct, bool* found) {
    std::lock_guard<std::mutex> lock(mutex);
    *found = false;
    auto c = connections.find(connectionId);
    if (c == connections.end()) return wxString();
    auto d = c->second.devices.find(address);
    if (d == c->second.devices.end()) return wxString();
    *found = true;
    *idVendor = d->second->idVendor;
    *idProduct = d->second->idProduct;
    return wxString::FromUTF8(d->second->strings[3]);
}

// Reports one made-up parent hub for every known device, whatever its address; when found is false
// the other outputs stay as they were.
void StandInServer::getDeviceParentHubInfo(uint16_t connectionId, uint32_t address, uint32_t* parentHubAddress,
                                           std::array<uint8_t, 16>* parentHubContainerID,
                                           uint8_t* parentHubContainerIDPrefix, uint8_t* parentHubPort,
                                           bool* found) {
    std::lock_guard<std::mutex> lock(mutex);
    *found = false;
    auto c = connections.find(connectionId);
    if (c == connections.end() || !c->second.devices.count(address)) return;
    *found = true;
    *parentHubAddress = 7;
    parentHubContainerID->fill(0xab);
    *parentHubContainerIDPrefix = 2;
    *parentHubPort = 3;
}

// Handles one message at a time in the order queued, so replies made here follow the order of the
// requests, apart from parked ones.
void StandInServer::workerRoutine() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        const MsgHeader& h = job.msg.header();
        // Logged before it is served, so a waitFor that returns on this message does not mean its
        // answer has reached the driver. With recordBytes off, the entry keeps the header fields
        // but no bytes.
        log.push_back(Received{job.msg.type(), h.requestId, h.address, job.connectionId,
                               recordBytes ? std::vector<uint8_t>(job.msg.data(), job.msg.data() + job.msg.size())
                                           : std::vector<uint8_t>()});
        changed.notify_all();
        // serve and the helpers it calls lock the mutex themselves, and the driver is called from
        // there, so it must not be held across the call.
        lock.unlock();
        serve(job);
        lock.lock();
    }
}

// Stamps the ids on a reply and delivers it, unless the connection was closed while the request
// was being served. With wrongRequestId set, request 7 is answered as 100007, which matches
// nothing the client sent under that id.
void StandInServer::answer(Message msg, uint16_t connectionId, uint32_t requestId, uint32_t address) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = connections.find(connectionId);
        if (it == connections.end() || !it->second.open) return;
        if (it->second.faults.wrongRequestId) requestId += 100000;
    }
    msg.header().requestId = requestId;
    msg.header().address = address;
    deliver(std::move(msg), connectionId);
}

// Replies with at most length bytes of data, then the fault's extra bytes, which can take the
// reply past what was asked for. With length 64, 100 bytes of data and extraInBytes 2, it copies
// 64, adds two 0xee and reports 66.
void StandInServer::answerBulkIn(uint16_t connectionId, uint32_t requestId, uint32_t address, uint32_t length,
                                 const std::vector<uint8_t>& data) {
    uint32_t extra;
    {
        std::lock_guard<std::mutex> lock(mutex);
        extra = connections[connectionId].faults.extraInBytes;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(data.size(), length));
    Message a = makeMessage(MsgType::BulkIntTransferAck, 4 + n + extra);
    put32(a.data() + 33, n + extra);
    std::memcpy(a.data() + 37, data.data(), n);
    std::memset(a.data() + 37 + n, 0xee, extra);
    answer(std::move(a), connectionId, requestId, address);
}

// Runs on the worker without the mutex, working from a copy of the faults taken at the start. A
// change made by setFaults meanwhile affects only the values answer and answerBulkIn read afresh.
void StandInServer::serve(Job& job) {
    Message& m = job.msg;
    const uint16_t id = job.connectionId;
    const uint32_t requestId = m.header().requestId;
    const uint32_t address = m.header().address;
    FakeUsbDevice* device = nullptr;
    Faults faults;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto c = connections.find(id);
        if (c == connections.end() || !c->second.open) return;
        faults = c->second.faults;
        auto d = c->second.devices.find(address);
        if (d != c->second.devices.end()) device = d->second.get();
    }
    // The request is already in the log, so a test can see it arrive even though a held one, or
    // one for an unknown address, gets no answer.
    if (faults.hold || !device) return;

    switch (static_cast<MsgType>(m.type())) {
        case MsgType::CtrlTransfer: {
            // The 8-byte setup packet lies at 41 and OUT data follows from 49. Bit 7 of the first
            // setup byte gives the direction, set for IN.
            const std::vector<uint8_t> out(m.data() + 49, m.data() + m.size());
            FakeUsbDevice::Answer result = device->control(m.data() + 41, out);
            const bool in = m.data()[41] & 0x80;
            // An empty IN answer, such as a stall without data, is not lengthened. With 18 bytes
            // and extraInBytes 4, the reply carries and reports 22.
            if (in && !result.data.empty()) result.data.resize(result.data.size() + faults.extraInBytes, 0xee);
            // The 16 fixed bytes are the echoed setup packet (8), the status (4) and the length
            // (4), so data starts at 33 + 16 = 49.
            Message a = makeMessage(MsgType::CtrlTransferAck, 16 + static_cast<uint32_t>(result.data.size()));
            std::memcpy(a.data() + 33, m.data() + 41, 8);
            put32(a.data() + 41, static_cast<uint32_t>(result.status));
            put32(a.data() + 45, static_cast<uint32_t>(in ? result.data.size() : out.size()));
            if (!result.data.empty()) std::memcpy(a.data() + 49, result.data.data(), result.data.size());
            answer(std::move(a), id, requestId, address);
            break;
        }
        case MsgType::BulkIntTransfer: {
            const uint32_t endpoint = get32(m.data() + 33);
            const uint32_t length = get32(m.data() + 42);
            // Bit 7 of the endpoint marks an IN transfer.
            if (endpoint & 0x80) {
                std::vector<uint8_t> data;
                if (device->bulkIn(length, &data)) {
                    answerBulkIn(id, requestId, address, length, data);
                } else {
                    // No data yet: the request stays unanswered, as on a real device that has
                    // nothing to send, and waitForParked is woken.
                    std::lock_guard<std::mutex> lock(mutex);
                    parked.push_back(Parked{id, requestId, address, length});
                    changed.notify_all();
                }
                break;
            }
            device->bulkOut(m.data() + 46, m.size() - 46);
            Message a = makeMessage(MsgType::BulkIntTransferAck, 4);
            put32(a.data() + 33, static_cast<uint32_t>(m.size() - 46));
            answer(std::move(a), id, requestId, address);
            // Waiting IN requests of this device take the new data, oldest first.
            std::vector<Parked> ready;
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto it = parked.begin(); it != parked.end();) {
                    if (it->connectionId == id && it->address == address) {
                        ready.push_back(*it);
                        it = parked.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (std::size_t i = 0; i < ready.size(); ++i) {
                std::vector<uint8_t> data;
                if (device->bulkIn(ready[i].length, &data)) {
                    answerBulkIn(id, ready[i].requestId, address, ready[i].length, data);
                } else {
                    std::lock_guard<std::mutex> lock(mutex);
                    // The device ran dry, so this request and the ones after it are parked again
                    // in their old order. Of three waiting with data for one, the second and third
                    // go back.
                    parked.insert(parked.end(), ready.begin() + static_cast<std::ptrdiff_t>(i), ready.end());
                    break;
                }
            }
            break;
        }
        case MsgType::ClearHalt: {
            Message a = makeMessage(MsgType::ClearHaltAck, 4);
            answer(std::move(a), id, requestId, address);
            break;
        }
        case MsgType::Unlink: {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // An Unlink carries the request id of the transfer it cancels. Removing the parked
                // entry ensures that no later data answers it; the UnlinkAck is sent whether or
                // not an entry was found.
                std::erase_if(parked, [&](const Parked& p) {
                    return p.connectionId == id && p.address == address && p.requestId == requestId;
                });
            }
            answer(makeMessage(MsgType::UnlinkAck, 0), id, requestId, address);
            break;
        }
        case MsgType::IsoTransfer:
        case MsgType::PackedIsoTransfer: {
            const uint32_t endpoint = get32(m.data() + 33);
            const uint32_t n = get32(m.data() + 46);
            // Each packet has a 12-byte record from offset 50 that begins with its length; n must
            // match the records the message really holds.
            std::vector<uint32_t> lengths(n), actual(n);
            uint32_t dataBytes = 0, total = 0;
            for (uint32_t i = 0; i < n; ++i) {
                lengths[i] = get32(m.data() + 50 + 12 * i);
                actual[i] = i % 2 ? lengths[i] / 2 : lengths[i];  // odd packets come back half full
                dataBytes += lengths[i];
                total += actual[i];
            }
            const bool in = endpoint & 0x80;
            Message a = makeMessage(MsgType::IsoTransferAck, 12 + 12 * n + (in ? dataBytes : 0));
            put32(a.data() + 33, total);
            // Packet data follows the 12-byte result records, which start at 45. For two packets
            // of 8 bytes, data starts at 69, the actual lengths are 8 and 4, and the total is 12.
            uint32_t at = 45 + 12 * n;
            for (uint32_t i = 0; i < n; ++i) {
                put32(a.data() + 45 + 12 * i, lengths[i]);
                put32(a.data() + 49 + 12 * i, actual[i]);
                if (in)
                    for (uint32_t k = 0; k < actual[i]; ++k) a.data()[at + k] = uint8_t(i * 16 + k);
                // Advances by the requested length, not the actual one, so a half-full packet
                // leaves a gap and the next keeps its place: in the example packet 1 is at 77,
                // whatever packet 0 returned.
                at += lengths[i];
            }
            answer(std::move(a), id, requestId, address);
            break;
        }
        // Other message types are only logged and get no answer.
        default: break;
    }
}
