#pragma once
// What the finder tests share: a stand-in for the connection manager that
// takes every found server (and its transport) and lists them.

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "BusHarness.h"
#include "EventBus.h"
#include "LookupService.h"
#include "Netns.h"
#include "Payloads.h"
#include "TCPTransport.h"

namespace lookuptest {

struct Found {
    Found() = default;
    Found(const wxString& h, int p, bool s, const wxString& n) : host(h), port(p), secure(s), name(n) {}

    wxString host;
    int port = 0;
    bool secure = false;
    wxString name;
    wxString finder;
    bool needsConnect = true;
    bool operator==(const Found& o) const {
        return host == o.host && port == o.port && secure == o.secure && name == o.name;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.host << ":" << f.port << (f.secure ? " TLS" : " plain") << " \"" << f.name << "\"";
}

// Receives ServerFound in place of the connection manager.
class FoundServers {
public:
    FoundServers() { bindings.bind(EventId::ServerFound, &FoundServers::handle, this); }

    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return testbus::pumpUntil([&] { return found.size() >= count; }, limit);
    }
    // Lets queued events run, for checks that nothing (more) was found.
    void settle() { testbus::pump(); }

    std::vector<Found> found;
    std::vector<std::unique_ptr<Transport>> transports;

private:
    void handle(wxThreadEvent& event) {
        auto payload = bus::payloadIf<LookupStateChangePayload>(event);
        if (!payload) return;
        std::unique_ptr<Transport> taken = payload->transport.take();
        if (!taken) return;
        Transport* t = taken.get();
        transports.push_back(std::move(taken));
        Found f(t->getHost(), t->getPort(), t->isSecure(), payload->description);
        f.finder = payload->lookupService ? payload->lookupService->getName() : wxString();
        f.needsConnect = t->needsConnect();
        found.push_back(f);
    }

    bus::Bindings bindings;
};

// Runs each test with the test's thread inside a network namespace of its
// own (loopback only), so that what it starts can reach nothing else; skipped
// where namespaces cannot be made.
class InNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!netns::available(&why)) GTEST_SKIP() << why;
        ns = std::make_unique<netns::Namespace>("lookup");
        ASSERT_TRUE(ns->ok());
        entered = std::make_unique<netns::Entered>(*ns);
        ASSERT_TRUE(entered->ok());
        testbus::pump();
    }
    // Derived fixtures release what lives in the namespace first.
    void TearDown() override {
        testbus::pump();
        entered.reset();
        ns.reset();
    }

    std::unique_ptr<netns::Namespace> ns;
    std::unique_ptr<netns::Entered> entered;
};

}  // namespace lookuptest
