#pragma once
// The sockets of the links to servers, as a table that a thread which must
// never wait for the others can walk: the SIGTERM backstop shuts every link
// down through it while the main thread (or any other) may be held anywhere,
// holding any lock. So the table takes no lock and allocates nothing: a fixed
// array of atomic slots in static storage, with nothing to destroy at exit.
//
// A link's owner registers its socket once the socket is the link's and
// drops the registration before the descriptor is closed. A drop that meets
// the walk on its slot waits the length of one shutdown() call, so a number
// the walk holds is never closed under it and cannot be handed to another
// file first: a descriptor that left the table is never shut down by it.
//
// The TCP transport (plain, TLS, accepted from a reverse lookup) registers
// the socket it adopts. A link over the rendezvous path is reliable UDP with
// no stream to shut down: its server ends it by its own time-out.

namespace linksockets {

// How many links the table holds at once; a link beyond that is not in it
// and goes only when the process ends (the kernel closes it then).
inline constexpr int kSlots = 1024;

// One socket's place in the table for as long as it lives.
class Registration {
public:
    Registration() noexcept = default;
    // Registers `fd` (nothing for a negative one, or when the table is full).
    explicit Registration(int fd) noexcept;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }

    // Leaves the table; call before the descriptor is closed.
    void reset() noexcept;
    bool registered() const noexcept { return slot >= 0; }

private:
    int slot = -1;
};

// Shuts every registered socket down (SHUT_RDWR: the server sees the link
// end and lets go of what this client used through it) and returns how many.
// Takes no lock and allocates nothing; any thread.
int shutDownAll() noexcept;

// How many sockets are registered now.
int registeredCount() noexcept;

}  // namespace linksockets
