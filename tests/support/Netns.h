#pragma once
// Network namespaces for tests that must not reach any real network: the
// multicast DNS finder, the reverse listeners and the peers they meet. Each
// namespace gets a name of its own (program, pid, counter), so tests can run
// in parallel, and is removed when its object goes.
//
//   netns::Namespace finder("finder"), peer("peer");
//   ASSERT_TRUE(netns::linkPair(finder, "10.77.0.2/24", peer, "10.77.0.1/24"));
//   netns::Entered here(finder);   // this thread (and what it starts) now lives there

#include <string>
#include <vector>

namespace netns {

// Runs a program and waits for it; its exit status, or -1. Its output goes
// to `output` when given, else nowhere.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Whether this machine lets the tests make namespaces; the reason when not.
bool available(std::string* why);

class Namespace {
public:
    // Creates the namespace with its loopback up.
    explicit Namespace(const std::string& tag);
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    bool ok() const { return created; }
    const std::string& name() const { return nsName; }
    // The argument list that runs `argv` inside the namespace.
    std::vector<std::string> exec(const std::vector<std::string>& argv) const;

private:
    std::string nsName;
    bool created = false;
};

// A veth pair between two namespaces, each end named "orv0" and given its
// address (with prefix length), with a route for multicast.
bool linkPair(const Namespace& a, const std::string& addressA, const Namespace& b, const std::string& addressB);

// Moves the calling thread into the namespace until this object goes; the
// threads and processes it starts meanwhile are born there.
class Entered {
public:
    explicit Entered(const Namespace& ns);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    bool ok() const { return entered; }

private:
    int previous = -1;
    bool entered = false;
};

}  // namespace netns
