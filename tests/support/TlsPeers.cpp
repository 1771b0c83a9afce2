/*
 * Supplies the TLS peers that tests connect to: a throwaway PKI built by shell commands, child
 * processes running stock servers, and an in-process server that breaks its session on purpose.
 * The PKI is made on the first request for it and shared from then on, so the peers that use TLS
 * present certificates from one authority. A starter launches its child and returns once the port
 * shows up as listening, so a test may connect at once. The in-process peer works on its own
 * thread and talks to its owner through atomics: the accepted socket, the outcome and the stop
 * flag.
 */
#include "TlsPeers.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testtls {
namespace {

// The command passes through the shell, so arguments with spaces need quoting by the caller.
// Output is discarded; the exception carries the command instead.
void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("test PKI command failed: " + command);
}

void concatenate(const std::string& out, const std::vector<std::string>& parts) {
    std::ofstream dst(out, std::ios::binary);
    for (const auto& p : parts) {
        std::ifstream src(p, std::ios::binary);
        dst << src.rdbuf();
    }
}

// Ties the folder's life to a static object: the constructor makes all files, the destructor
// deletes the folder with everything in it, copies made later included.
struct PkiHolder {
    Pki pki;
    PkiHolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orv-pki-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        const std::string d = tmpl;
        pki.dir = d;
        auto f = [&](const char* name) { return d + "/" + name; };
        // With -nodes the keys are stored unencrypted, so a server can start without a password
        // prompt.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The authority comes first: each later signing command reads ca.pem and ca.key.
        run("openssl req -x509 " + ec + " -keyout " + f("ca.key") + " -out " + f("ca.pem") +
            " -days 2 -subj /CN=OrvTestCA");
        run("openssl req -x509 " + ec + " -keyout " + f("other-ca.key") + " -out " + f("other-ca.pem") +
            " -days 2 -subj /CN=OrvOtherCA");
        run("openssl req " + ec + " -keyout " + f("server.key") + " -out " + f("server.csr") +
            " -subj /CN=server.test");
        // -CAcreateserial makes the authority's serial number file when there is none yet; later
        // signings carry on from it.
        run("openssl x509 -req -in " + f("server.csr") + " -CA " + f("ca.pem") + " -CAkey " + f("ca.key") +
            " -CAcreateserial -days 2 -out " + f("server.pem"));
        // The client key is RSA, in every form the client reads.
        run("openssl req -newkey rsa:2048 -nodes -keyout " + f("client.key") + " -out " + f("client.csr") +
            " -subj /CN=client.test");
        run("openssl x509 -req -in " + f("client.csr") + " -CA " + f("ca.pem") + " -CAkey " + f("ca.key") +
            " -CAcreateserial -days 2 -out " + f("client.crt"));
        // The single quotes keep the password one shell word; without them its spaces would split
        // it into three arguments.
        const std::string pass = std::string("pass:'") + Pki::kKeyPassword + "'";
        // -traditional selects the older PEM key layout; OpenSSL 3 would otherwise write PKCS#8
        // here too.
        run("openssl rsa -in " + f("client.key") + " -aes256 -traditional -passout " + pass + " -out " +
            f("client-legacy.key"));
        run("openssl pkcs8 -topk8 -in " + f("client.key") + " -passout " + pass + " -out " + f("client-p8.key"));
        run("openssl x509 -in " + f("client.crt") + " -outform DER -out " + f("client.crt.der"));
        run("openssl pkcs8 -topk8 -nocrypt -in " + f("client.key") + " -outform DER -out " + f("client.key.der"));
        run("openssl pkcs8 -topk8 -in " + f("client.key") + " -passout " + pass + " -outform DER -out " +
            f("client-p8.key.der"));
        run("openssl x509 -in " + f("ca.pem") + " -outform DER -out " + f("ca.der"));
        run("openssl req -newkey rsa:2048 -nodes -keyout " + f("server-rsa.key") + " -out " + f("server-rsa.csr") +
            " -subj /CN=server.test");
        run("openssl x509 -req -in " + f("server-rsa.csr") + " -CA " + f("ca.pem") + " -CAkey " + f("ca.key") +
            " -CAcreateserial -days 2 -out " + f("server-rsa.pem"));
        // The certificate goes first in each bundle. In the DER ones no separator is needed, since
        // a DER structure states its own length and the key starts where it ends.
        concatenate(f("client.der"), {f("client.crt.der"), f("client.key.der")});
        concatenate(f("client-protected.der"), {f("client.crt.der"), f("client-p8.key.der")});
        concatenate(f("client-plain.pem"), {f("client.crt"), f("client.key")});
        concatenate(f("client-legacy.pem"), {f("client.crt"), f("client-legacy.key")});
        concatenate(f("client-p8.pem"), {f("client.crt"), f("client-p8.key")});
        pki.caFile = f("ca.pem");
        pki.otherCaFile = f("other-ca.pem");
        pki.serverCert = f("server.pem");
        pki.serverKey = f("server.key");
        pki.clientPlain = f("client-plain.pem");
        pki.clientLegacy = f("client-legacy.pem");
        pki.clientPkcs8Aes = f("client-p8.pem");
        pki.clientDer = f("client.der");
        pki.clientDerProtected = f("client-protected.der");
        pki.caDer = f("ca.der");
        pki.serverRsaCert = f("server-rsa.pem");
        pki.serverRsaKey = f("server-rsa.key");
    }
    ~PkiHolder() {
        // The error code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(pki.dir, ignored);
    }
};

}  // namespace

const Pki& Pki::get() {
    // Initialisation of a local static runs once even when several threads arrive together, which
    // matters because HostileTlsPeer calls this from its own thread. If the constructor throws,
    // the next call tries again.
    static PkiHolder holder;
    return holder.pki;
}

// An earlier copy of the same name is overwritten, so tests that need separate paths must pass
// different names.
std::string Pki::copyAs(const std::string& file, const std::string& name) const {
    const std::string out = dir + "/" + name;
    std::filesystem::copy_file(file, out, std::filesystem::copy_options::overwrite_existing);
    return out;
}

Process::Process(const std::vector<std::string>& argv) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these ends out of other children started later. A sibling holding a
    // write end would keep the reader from ever seeing the end of the stream.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    // The pointers refer to the caller's strings and are collected before the fork, leaving the
    // child little to do but redirect and exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The duplicates made by dup2 lack the close-on-exec flag, so they survive the exec while
        // the original pipe ends close.
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and buffered output inherited from the parent. A failed
        // exec is not reported here: the parent only sees the output end.
        _exit(127);
    }
    // The parent drops the child's ends; with its own copy of the output's write end open,
    // readOutput would never see the child's end of stream.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

Process::~Process() { stop(); }

void Process::closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Bytes read before a false return are already in the buffer, but their number is not reported.
bool Process::readOutput(void* buffer, size_t n, std::chrono::milliseconds limit) {
    auto* p = static_cast<char*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t got = 0;
    while (got < n) {
        // The remaining time is worked out anew each round, so a child that trickles bytes cannot
        // stretch the limit. Less than a whole millisecond left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{out_, POLLIN, 0};
        // A time-out and an interrupted poll both go round again, and the deadline check decides.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t r = read(out_, p + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool Process::writeInput(const void* buffer, size_t n) {
    const auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        // A pipe may take only part of the data, so the rest is offered again. There is no time
        // limit: a child that does not read blocks the call.
        ssize_t r = write(in_, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// May be called repeatedly: closed descriptors and a reaped child are marked -1. The pipes close
// first, so a child waiting on its input can end by itself.
void Process::stop() {
    closeStdin();
    if (out_ >= 0) close(out_);
    out_ = -1;
    // Also covers a failed fork: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // 200 rounds of 10 ms give the child about two seconds to end before SIGKILL, after which the
    // blocking wait is short.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Reads the kernel's socket table rather than connecting, because a trial connection would use up
// the single one startOpensslServer's process accepts.
bool waitListening(int port, std::chrono::milliseconds limit) {
    char want[32];
    // The table writes ports as four hex digits: 4433 is looked for as ":1151 ", matching a local
    // address such as "0100007F:1151". The address itself is not compared.
    std::snprintf(want, sizeof want, ":%04X ", port);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN; connections on the same port have other states and do not count.
            if (state == "0A" && (local + " ").find(want) != std::string::npos) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// When the wait fails, the exception destroys the process object, which ends the child.
std::unique_ptr<Process> started(const std::vector<std::string>& argv, int port) {
    auto process = std::make_unique<Process>(argv);
    if (!waitListening(port)) throw std::runtime_error("TLS peer did not start listening: " + argv[0]);
    return process;
}

}  // namespace

// -quiet keeps session details out of the output, so that it carries just the client's bytes.
// -naccept 1 makes the server exit after one connection.
std::unique_ptr<Process> startOpensslServer(int port, ServerOptions options) {
    const Pki& pki = Pki::get();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", options.rsaCertificate ? pki.serverRsaCert : pki.serverCert,
                                     "-key", options.rsaCertificate ? pki.serverRsaKey : pki.serverKey,
                                     "-CAfile", pki.caFile, "-quiet", "-naccept", "1"};
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    if (options.requireClientCert) {
        // The capital V matters: -Verify refuses a client that presents no certificate, while
        // -verify merely asks for one. The 1 is the chain depth.
        argv.push_back("-Verify");
        argv.push_back("1");
    }
    return started(argv, port);
}

std::unique_ptr<Process> startSocatTls(int port, const std::string& target, ServerOptions options) {
    const Pki& pki = Pki::get();
    // fork serves each connection in a child of socat, and nodelay sends small writes at once. Of
    // the options, requireClientCert and socatBlock are used here.
    std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                         ",bind=127.0.0.1,reuseaddr,fork,nodelay,cert=" + pki.serverCert + ",key=" + pki.serverKey +
                         ",cafile=" + pki.caFile + ",verify=" + (options.requireClientCert ? "1" : "0");
    std::vector<std::string> argv = {"socat"};
    if (options.socatBlock) argv.insert(argv.end(), {"-b", std::to_string(options.socatBlock)});
    argv.insert(argv.end(), {listen, target});
    return started(argv, port);
}

std::unique_ptr<Process> startSocatPlain(int port, const std::string& target) {
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay";
    return started({"socat", listen, target}, port);
}

// The thread is the last member declared, so the listener and the atomics exist before serve()
// touches them.
HostileTlsPeer::HostileTlsPeer(Spoil s) : spoil(s), thread([this] { serve(); }) {}

HostileTlsPeer::~HostileTlsPeer() {
    // Set before the shutdown, so a wait that wakes finds it. If no socket is published yet, the
    // waits in serve() notice the flag within their 100 ms slices.
    stopping = true;
    // Wakes a wait for the client in accept or on the socket.
    const int fd = socket.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread.join();
}

// Returns early on failure too, since -1 also ends the wait.
bool HostileTlsPeer::waitSpoiled(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outcome == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return outcome == 1;
}

// Runs in four steps: accept one client, complete the handshake through memory buffers, spoil the
// session as chosen, then hold the socket until told to stop. Without a client the outcome stays
// 0.
void HostileTlsPeer::serve() {
    int fd = -1;
    while (fd < 0 && !stopping) fd = listener.accept(std::chrono::milliseconds(100));
    if (fd < 0) return;
    socket = fd;
    const Pki& pki = Pki::get();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    if (context && SSL_CTX_use_certificate_chain_file(context, pki.serverCert.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, pki.serverKey.c_str(), SSL_FILETYPE_PEM) == 1)
        ssl = SSL_new(context);
    // Memory in both directions: the bytes are the peer's to change before
    // they go out or before its library sees them.
    BIO* fromClient = BIO_new(BIO_s_mem());
    BIO* toClient = BIO_new(BIO_s_mem());
    if (ssl) {
        // SSL_set_bio hands both buffers to the session, and SSL_free releases them later. Without
        // a session they are freed here.
        SSL_set_bio(ssl, fromClient, toClient);
        SSL_set_accept_state(ssl);
    } else {
        BIO_free(fromClient);
        BIO_free(toClient);
    }
    auto sendAll = [&](const std::vector<uint8_t>& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE
            // that would end the test program.
            const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    };
    // What the library wrote, last byte changed when `corrupt`.
    auto flush = [&](bool corrupt) {
        std::vector<uint8_t> out(size_t(BIO_ctrl_pending(toClient)));
        if (out.empty()) return true;
        if (BIO_read(toClient, out.data(), int(out.size())) != int(out.size())) return false;
        // XOR with a nonzero value is certain to change the byte, so the record fails its
        // integrity check.
        if (corrupt) out.back() ^= 0x5a;
        return sendAll(out);
    };
    std::vector<uint8_t> arrived;
    auto receive = [&] {
        uint8_t buffer[16384];
        for (;;) {
            if (stopping) return false;
            pollfd p{fd, POLLIN, 0};
            // Short waits let the loop notice the stop flag even when the client stays silent.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0) return false;
            arrived.insert(arrived.end(), buffer, buffer + r);
            return true;
        }
    };
    auto handOver = [&](size_t n) {
        const bool ok = BIO_write(fromClient, arrived.data(), int(n)) == int(n);
        arrived.erase(arrived.begin(), arrived.begin() + long(n));
        return ok;
    };

    // The length of the first record that arrived, header included, once its
    // header is in.
    auto recordLength = [&] { return arrived.size() < 5 ? SIZE_MAX : 5 + (size_t(arrived[3]) << 8 | arrived[4]); };
    // Whole records one at a time: what the client sent after its part of
    // the handshake stays here for the spoiling.
    auto nextRecord = [&] {
        // The length is asked again after each arrival: it is SIZE_MAX until five bytes are in. A
        // header ending in 00 45 then gives 5 + 69 = 74 bytes.
        while (arrived.size() < recordLength())
            if (!receive()) return false;
        return handOver(recordLength());
    };

    bool ok = ssl != nullptr;
    while (ok) {
        const int r = SSL_do_handshake(ssl);
        // Flushed before the result is examined, because the call that completes the handshake may
        // also have written data the client still needs.
        ok = flush(false);
        if (r == 1 || !ok) break;
        ok = SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ && nextRecord();
    }
    if (ok) {
        switch (spoil) {
        case Spoil::CorruptsItsRecord: {
            const char text[] = "spoiled";
            ok = SSL_write(ssl, text, sizeof text) > 0 && flush(true);
            break;
        }
        case Spoil::AlertsACorruptedRecord: {
            // The client's first whole record, its last byte changed; the
            // library answers with its alert.
            while (ok && arrived.size() < recordLength()) ok = receive();
            if (!ok) break;
            const size_t n = recordLength();
            arrived[n - 1] ^= 0x5a;
            ok = handOver(n);
            char ignored[64];
            const int r = ok ? SSL_read(ssl, ignored, sizeof ignored) : 1;
            ok = r <= 0 && SSL_get_error(ssl, r) == SSL_ERROR_SSL && flush(false);
            break;
        }
        case Spoil::SendsPlainText:
            // Goes straight to the socket, past the library. The client finds 'H' (72) where a
            // record type belongs, which is no TLS type.
            ok = sendAll({'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '0', '\r', '\n', '\r', '\n'});
            break;
        case Spoil::SaysGoodbyeBetweenFrames:
        case Spoil::SaysGoodbyeInTheMiddleOfAMessage: {
            if (spoil == Spoil::SaysGoodbyeInTheMiddleOfAMessage) {
                // The prefix of a 200-byte uncompressed frame (two little-endian
                // sizes: compressed 0, uncompressed 200) and 20 bytes of it.
                std::vector<uint8_t> part = {0, 0, 0, 0, 200, 0, 0, 0};
                // 28 bytes in all: the 8-byte prefix and 20 of the 200 it announces, so the
                // session closes with 180 still owed.
                part.resize(part.size() + 20, 0);
                ok = SSL_write(ssl, part.data(), int(part.size())) > 0;
            }
            // 0 is success as well: the notification is written but the client's own has not
            // arrived. The flush sends it together with any partial frame.
            ok = ok && SSL_shutdown(ssl) >= 0 && flush(false);
            break;
        }
        }
    }
    ERR_clear_error();
    // Published after the spoiling bytes are sent, so a true result from waitSpoiled means they
    // have left for the client.
    outcome = ok ? 1 : -1;
    // The socket stays open until the peer is destroyed: the client meets the
    // spoiled bytes, not the end of the stream, and the destructor's shutdown
    // never meets a descriptor closed here.
    bool open = true;
    // What the client still sends is read and dropped. After the end of the stream poll would
    // report the socket ready at once every time, so the loop sleeps instead of spinning.
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && open) {
            uint8_t ignored[4096];
            open = ::recv(fd, ignored, sizeof ignored, 0) > 0;
        }
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
}

}  // namespace testtls
