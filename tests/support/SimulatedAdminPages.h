#pragma once
// The administration side of a simulated server: it serves an enciphered
// page when asked for it, deciphers the page's commands, answers them with
// enciphered blocks and takes password changes. Its cipher is libcrypto's
// low-level Blowfish, written apart from the client's code (which goes
// through OpenSSL's legacy provider); the cipher's vectors come from
// Python's cryptography (admin_cipher.py), so a fault shared by both sides
// cannot hide.
//
//   sim::SimulatedServer server;
//   sim::SimulatedAdminPages pages(server, pageBytes, "password", admin::kCipherIv);
//   pages.onCommand([](const std::string& command) { return "result"; });
//   ASSERT_TRUE(server.start());

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimulatedServer.h"

namespace sim {

class SimulatedAdminPages {
public:
    static constexpr uint8_t kServerAdminRequest = 54;
    static constexpr uint8_t kServerAdminReply = 55;
    static constexpr uint8_t kAdminRemoteExec = 56;
    static constexpr uint8_t kRemoteExecReply = 57;
    static constexpr uint8_t kAdminSetPassword = 69;

    struct Command {
        std::string command, callback, extra;
    };
    // The result text of a command; the answer carries it with the command's
    // callback name and extra text.
    using CommandHandler = std::function<std::string(const Command& command)>;

    SimulatedAdminPages(SimulatedServer& server, std::vector<uint8_t> page, std::string password,
                        const std::array<uint8_t, 8>& iv);
    // Takes its handlers off the server; one that a session thread is
    // running still has what it uses (it shares it) until it returns.
    ~SimulatedAdminPages();
    SimulatedAdminPages(const SimulatedAdminPages&) = delete;
    SimulatedAdminPages& operator=(const SimulatedAdminPages&) = delete;

    void onCommand(CommandHandler handler);
    // The commands received so far (deciphered with the password of the time).
    std::vector<Command> commands() const;
    std::string password() const;
    // Commands that did not decipher into a block.
    int garbled() const;

    // The cipher of this side, usable on its own (pages and answers a test
    // sends itself).
    static std::vector<uint8_t> cipher(const std::array<uint8_t, 8>& iv, const std::string& password,
                                       const std::vector<uint8_t>& data, bool encrypt);
    static std::vector<uint8_t> block(const std::string& a, const std::string& b, const std::string& c);
    // An answer as the server sends it, under its current password.
    SimMessage answer(const std::string& result, const std::string& callback, const std::string& extra) const;
    // A page as the server sends it (enciphered already); a server may send
    // one unasked.
    static SimMessage pageMessage(const std::vector<uint8_t>& sealedPage);

private:
    // What the server's session threads and the test share.
    struct State {
        std::vector<uint8_t> page;
        std::array<uint8_t, 8> iv;
        mutable std::mutex mutex;
        std::string currentPassword;
        CommandHandler handler;
        std::vector<Command> received;
        int garbledCount = 0;
        std::string password() const;
        SimMessage answer(const std::string& result, const std::string& callback, const std::string& extra) const;
    };

    SimulatedServer& server;
    std::shared_ptr<State> state;
};

}  // namespace sim
