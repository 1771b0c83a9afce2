// The low-level Blowfish calls: the whole point is an implementation other
// than the client's, and OpenSSL offers Blowfish only at this level outside
// its legacy provider.
#define OPENSSL_API_COMPAT 0x10101000L
#include "SimulatedAdminPages.h"

#include <openssl/blowfish.h>

#include <algorithm>

namespace sim {

namespace {

// Reads four bytes without a check; the caller makes sure that they are there.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

SimulatedAdminPages::SimulatedAdminPages(SimulatedServer& server, std::vector<uint8_t> servedPage,
                                         std::string initialPassword, const std::array<uint8_t, 8>& cipherIv)
    : server(server), state(std::make_shared<State>()) {
    state->page = std::move(servedPage);
    state->iv = cipherIv;
    state->currentPassword = std::move(initialPassword);
    // The handlers capture this pointer and not `this`, so they can outlive the object. They read
    // the page and the vector without the mutex, as neither changes after this constructor sets
    // them.
    const std::shared_ptr<State> shared = state;
    server.onMessage(kServerAdminRequest,
                     [shared](SimSession& s, const SimMessage&) { s.send(pageMessage(shared->page)); });
    server.onMessage(kAdminRemoteExec, [shared](SimSession& s, const SimMessage& m) {
        // A wrong password raises no error: the cipher returns other bytes of the same length, and
        // only the length check below can notice it.
        const std::vector<uint8_t> plain =
            cipher(shared->iv, shared->password(), m.slice(kHeaderSize, m.payloadLength()), false);
        Command c;
        // The size test comes first so that the three lengths can be read at all. Starting the sum
        // with 12ull makes it 64 bits wide, so huge lengths cannot wrap round to a small total.
        // Lengths 4, 2 and 0 need 18 bytes; surplus bytes are ignored. A garbled command is
        // counted and gets no answer.
        if (plain.size() < 12 || 12ull + le32(plain, 0) + le32(plain, 4) + le32(plain, 8) > plain.size()) {
            std::lock_guard<std::mutex> l(shared->mutex);
            ++shared->garbledCount;
            return;
        }
        const uint32_t lengths[3] = {le32(plain, 0), le32(plain, 4), le32(plain, 8)};
        std::string* fields[3] = {&c.command, &c.callback, &c.extra};
        size_t at = 12;
        for (int i = 0; i < 3; ++i) {
            fields[i]->assign(plain.begin() + at, plain.begin() + at + lengths[i]);
            at += lengths[i];
        }
        CommandHandler h;
        {
            std::lock_guard<std::mutex> l(shared->mutex);
            shared->received.push_back(c);
            // The handler is copied and then called without the mutex, so it may itself call
            // commands(), password() or onCommand(). With no handler set, an answer with an empty
            // result is still sent.
            h = shared->handler;
        }
        const std::string result = h ? h(c) : std::string();
        s.send(shared->answer(result, c.callback, c.extra));
    });
    server.onMessage(kAdminSetPassword, [shared](SimSession&, const SimMessage& m) {
        // The new password arrives enciphered under the old one. password() locks the mutex
        // itself, so this must come before the lock below.
        std::vector<uint8_t> plain =
            cipher(shared->iv, shared->password(), m.slice(kHeaderSize, m.payloadLength()), false);
        std::lock_guard<std::mutex> l(shared->mutex);
        // The text must end in a zero byte, which is dropped: "abc" plus zero sets "abc", and a
        // lone zero sets an empty password. Anything else counts as garbled and leaves the old
        // password in force.
        if (plain.empty() || plain.back() != 0) {
            ++shared->garbledCount;
            return;
        }
        shared->currentPassword.assign(plain.begin(), plain.end() - 1);
    });
}

SimulatedAdminPages::~SimulatedAdminPages() {
    for (const uint8_t type : {kServerAdminRequest, kAdminRemoteExec, kAdminSetPassword}) server.clearHandler(type);
}

void SimulatedAdminPages::onCommand(CommandHandler h) {
    std::lock_guard<std::mutex> l(state->mutex);
    state->handler = std::move(h);
}

std::vector<SimulatedAdminPages::Command> SimulatedAdminPages::commands() const {
    std::lock_guard<std::mutex> l(state->mutex);
    return state->received;
}

// Takes the mutex, which is not recursive, so no caller may hold it. The same goes for answer(),
// which calls this.
std::string SimulatedAdminPages::State::password() const {
    std::lock_guard<std::mutex> l(mutex);
    return currentPassword;
}

std::string SimulatedAdminPages::password() const { return state->password(); }

int SimulatedAdminPages::garbled() const {
    std::lock_guard<std::mutex> l(state->mutex);
    return state->garbledCount;
}

std::vector<uint8_t> SimulatedAdminPages::cipher(const std::array<uint8_t, 8>& iv, const std::string& password,
                                                 const std::vector<uint8_t>& data, bool encrypt) {
    std::vector<uint8_t> key(password.begin(), password.end());
    // Short passwords are filled with zero bytes to eight, so "abc" is followed by five of them;
    // longer ones are used whole.
    if (key.size() < 8) key.resize(8, 0);
    BF_KEY bf;
    BF_set_key(&bf, static_cast<int>(key.size()), key.data());
    // The call changes the vector and offset as it goes, so each message works on a fresh copy and
    // starts at offset 0. This feedback mode needs no padding: output and input have equal length.
    std::array<uint8_t, 8> vector = iv;
    int offset = 0;
    std::vector<uint8_t> out(data.size());
    if (!data.empty())
        BF_cfb64_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &bf, vector.data(), &offset,
                         encrypt ? BF_ENCRYPT : BF_DECRYPT);
    return out;
}

// Three little-endian 32-bit lengths come first, then the texts without separators. "ok", "cb" and
// "" give the lengths 2, 2 and 0 and then "okcb", 16 bytes in all. Commands are parsed by the same
// layout.
std::vector<uint8_t> SimulatedAdminPages::block(const std::string& a, const std::string& b, const std::string& c) {
    std::vector<uint8_t> out;
    for (const std::string* s : {&a, &b, &c})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(s->size() >> (8 * i)));
    for (const std::string* s : {&a, &b, &c}) out.insert(out.end(), s->begin(), s->end());
    return out;
}

// Sends the bytes as given; enciphering them is up to the caller.
SimMessage SimulatedAdminPages::pageMessage(const std::vector<uint8_t>& sealedPage) {
    SimMessage m = SimMessage::make(kServerAdminReply, static_cast<uint32_t>(sealedPage.size()));
    m.putBytes(kHeaderSize, sealedPage);
    return m;
}

SimMessage SimulatedAdminPages::answer(const std::string& result, const std::string& callback,
                                       const std::string& extra) const {
    return state->answer(result, callback, extra);
}

SimMessage SimulatedAdminPages::State::answer(const std::string& result, const std::string& callback,
                                              const std::string& extra) const {
    // The password is read at this moment, so a change made while the command's handler ran
    // already applies to its answer.
    const std::vector<uint8_t> sealed = cipher(iv, password(), block(result, callback, extra), true);
    SimMessage m = SimMessage::make(kRemoteExecReply, static_cast<uint32_t>(sealed.size()));
    m.putBytes(kHeaderSize, sealed);
    return m;
}

}  // namespace sim
