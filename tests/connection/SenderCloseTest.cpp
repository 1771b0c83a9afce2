// A device thread writes its message on the link itself while nothing else
// is being sent. A close that comes meanwhile shuts the link, which makes
// that write return, but must not free what the write still uses (the TLS
// session, the frame buffer) before the writer has left it.

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "BusHarness.h"
#include "ClientMessages.h"
#include "Connection.h"
#include "ConnectionFixtures.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "Settings.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "TlsPeers.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kClientReadyMessage = 9;
// Bounds each wait below; only a hang reaches it.
constexpr auto kWriterPatience = 120s;

// A TCP transport whose writes on one thread stop inside it, the way a
// device thread's write waits for a busy link, until the close has gone as
// far as it can while that write is under way: the close either waits for
// the writer (isWaitingForSender) or frees the link's state under it.
class HeldSendTransport : public TCPTransport {
public:
    using TCPTransport::TCPTransport;

    // Sends on `writer` are held from now on; `closeWaits` tells whether the
    // connection's close waits for the writer.
    void holdSendsOf(std::thread::id writer, std::function<bool()> closeWaits) {
        std::lock_guard<std::mutex> lock(mutex);
        heldThread = writer;
        closeWaitsForWriter = std::move(closeWaits);
    }
    bool writerInside() const {
        std::lock_guard<std::mutex> lock(mutex);
        return inside;
    }
    bool writerWasHeld() const {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    bool freedUnderTheWriter() const {
        std::lock_guard<std::mutex> lock(mutex);
        return freedWhileInside;
    }
    bool releaseCameInTime() const {
        std::lock_guard<std::mutex> lock(mutex);
        return !gaveUp;
    }

    LinkIo sendv(const iovec* parts, int count, bool more) override {
        holdIfHeldThread();
        return TCPTransport::sendv(parts, count, more);
    }
    LinkIo sendSSL(const void* buffer, int n) override {
        holdIfHeldThread();
        return TCPTransport::sendSSL(buffer, n);
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        changed.notify_all();
        TCPTransport::close();
    }
    void freeSSL() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            freed = true;
            if (inside) freedWhileInside = true;
        }
        changed.notify_all();
        TCPTransport::freeSSL();
    }

private:
    void holdIfHeldThread() {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != heldThread || held) return;
        held = inside = true;
        changed.notify_all();
        // The close first shuts the link, then either waits for this writer
        // or goes on to free the session and buffers. Whether it waits is
        // not signalled, so it is looked at every millisecond.
        const auto until = std::chrono::steady_clock::now() + kWriterPatience;
        for (;;) {
            if (closed && (freed || closeWaitsForWriter())) break;
            if (changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 1ms)) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= until) {
                gaveUp = true;
                break;
            }
        }
        inside = false;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread::id heldThread;
    std::function<bool()> closeWaitsForWriter;
    bool held = false, inside = false, closed = false, freed = false, freedWhileInside = false, gaveUp = false;
};

TEST(SenderCloseTest, ACloseWhileADeviceThreadWritesFreesNothingTheWriterStillUses) {
    struct Case {
        const char* name;
        bool secure;
    } cases[] = {{"plain link", false}, {"TLS link", true}};
    uint16_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testbus::pump();
        FakeApplication app;
        app.values[settings::PingTimeout.key] = "3600";
        sim::SimulatedServer server;
        ASSERT_TRUE(server.start());
        uint16_t port = server.port();
        std::unique_ptr<testtls::Process> front;
        if (c.secure) {
            app.values[settings::SSLCAFile.key] = testtls::Pki::get().caFile;
            port = loopback::closedPort();
            front = testtls::startSocatTls(port, "TCP:127.0.0.1:" + std::to_string(server.port()));
        }
        conntest::EventRecorder recorder({EventId::ConnectionChanged});
        auto owned = std::make_unique<HeldSendTransport>(OwnedFd(), &app, "127.0.0.1", port, c.secure);
        owned->setHandshakeWaitLimit(-1ms);
        HeldSendTransport* transport = owned.get();
        auto connection = std::make_unique<Connection>(id, "found", std::move(owned), &app, nullptr);
        connection->start();
        ASSERT_TRUE(recorder.waitForState(id, 3, kWriterPatience));
        ASSERT_TRUE(server.waitForMessage(kClientReadyMessage));

        // The device thread writes until one of its messages is written on
        // its own thread (one that meets the send thread busy is queued).
        Connection* target = connection.get();
        std::thread device([&] {
            transport->holdSendsOf(std::this_thread::get_id(), [target] { return target->isWaitingForSender(); });
            while (!transport->writerWasHeld()) {
                target->admitSender();
                target->sendOrQueueTxMsg(buildRenameServer(wxString('n', 2000)));
            }
        });
        ASSERT_TRUE(testbus::pumpUntil([&] { return transport->writerInside(); }, kWriterPatience));
        bus::postExtraLong(EventId::CloseConnection, id);
        const bool closed = recorder.waitForState(id, 8, kWriterPatience);
        device.join();
        EXPECT_TRUE(closed);
        EXPECT_TRUE(transport->releaseCameInTime());
        EXPECT_FALSE(transport->freedUnderTheWriter()) << "the link's state was freed while a device thread wrote";
        connection.reset();
        ++id;
    }
}

}  // namespace
