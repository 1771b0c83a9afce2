#include "TlsSession.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "Application.h"
#include "CipherOrder.h"
#include "KeyPassword.h"
#include "LocaleText.h"
#include "Settings.h"

// Named, not file-local: the session's loaded files hold these, and a class
// with external linkage keeps no member of a file-local type once the file is
// compiled inside a unit of several sources.
namespace tlsfiles {
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
}  // namespace tlsfiles
using tlsfiles::X509Ptr;

namespace {

using Clock = std::chrono::steady_clock;

// Curves and groups a server may choose: the usual ones first, then the
// others the client accepted before.
const char* const kGroups =
    "X25519:P-256:P-384:P-521:X448:brainpoolP512r1:brainpoolP384r1:brainpoolP256r1:ffdhe2048:ffdhe3072:ffdhe4096";

// The suites offered, chosen once for the process.
const tlsciphers::Offer& offer() {
    static const tlsciphers::Offer made = [] {
        const bool aesFirst = tlsciphers::aesGcmFirst(tlsciphers::thisProcessor());
        wxLogDebug("TLS: %s suites offered first", aesFirst ? "AES-GCM" : "ChaCha20-Poly1305");
        return tlsciphers::offerFor(aesFirst);
    }();
    return made;
}

// One queued error of the library as its number and its reason.
TlsError libraryError(unsigned long e) {
    if (ERR_SYSTEM_ERROR(e)) {
        const int err = ERR_GET_REASON(e);
        return {-err, wxString(std::strerror(err))};
    }
    const char* reason = ERR_reason_error_string(e);
    return {-static_cast<int>(e & 0x7fffffff), wxString::FromUTF8(reason ? reason : "unknown error")};
}

// The error the library queued on this thread (the earliest, which names the
// cause), or none; the queue is emptied.
TlsError queuedError(const wxString& fallback, int fallbackCode) {
    const unsigned long e = ERR_peek_error();
    ERR_clear_error();
    if (e == 0) return {fallbackCode, fallback};
    return libraryError(e);
}

// Every error the library queued on this thread, oldest first; the queue is
// emptied.
std::vector<unsigned long> takeQueuedErrors() {
    std::vector<unsigned long> all;
    while (const unsigned long e = ERR_get_error()) all.push_back(e);
    return all;
}

// The library's whole account of the queued errors, in its own words
// ("error:0A000119:SSL routines::decryption failed or bad record mac"): the
// earliest names the cause, the later ones where it was noticed.
wxString queuedErrorsText(const std::vector<unsigned long>& errors) {
    wxString text;
    for (const unsigned long e : errors) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += wxString::FromUTF8(line);
    }
    return text;
}

// SSL_get_error's answer by the name the library's documentation gives it.
wxString failureKindName(int kind) {
    switch (kind) {
    case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
    case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
    case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
    default: return wxString::Format("SSL_get_error %d", kind);
    }
}

TlsError errnoError(int err) { return {-err, wxString(std::strerror(err))}; }

wxString codeText(int code) { return wxString::Format("-0x%04x", static_cast<unsigned>(code < 0 ? -code : code)); }

// Everything of a file (certificates and keys are small; anything over this
// is not one).
constexpr std::streamsize kMaxCertificateFile = 4 << 20;

Result<std::vector<uint8_t>, TlsError> readFile(const wxString& path) {
    std::ifstream in(std::string(path.fn_str()), std::ios::binary);
    if (!in) return Failure(errnoError(errno ? errno : ENOENT));
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (static_cast<std::streamsize>(bytes.size()) > kMaxCertificateFile) return Failure(errnoError(EFBIG));
    }
    return bytes;
}

bool isPem(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && memmem(bytes.data(), bytes.size(), "-----BEGIN", 10) != nullptr;
}

// Where the DER certificates at the start of `bytes` end (0 for PEM).
size_t derCertificatesEnd(const std::vector<uint8_t>& bytes) {
    if (isPem(bytes)) return 0;
    const unsigned char* p = bytes.data();
    const unsigned char* end = bytes.data() + bytes.size();
    while (p < end) {
        const unsigned char* at = p;
        X509* c = d2i_X509(nullptr, &p, end - p);
        if (!c) {
            ERR_clear_error();
            return static_cast<size_t>(at - bytes.data());
        }
        X509_free(c);
    }
    return bytes.size();
}

wxString timeText(const ASN1_TIME* t) {
    tm parts{};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1) return wxString();
    return wxString::Format("%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                            parts.tm_hour, parts.tm_min, parts.tm_sec);
}

wxString nameText(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) return wxString();
    X509_NAME_print_ex(out, name, 0, (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_DN_REV) | XN_FLAG_SEP_CPLUS_SPC);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // The library writes the name in UTF-8; a field it could not convert
    // leaves bytes that are not, which are shown marked, never the name lost.
    wxString text = n > 0 && data ? textFromUtf8Marked({data, static_cast<size_t>(n)}) : wxString();
    BIO_free(out);
    return text;
}

}  // namespace

Result<std::vector<X509*>, TlsError> parseCertificates(const std::vector<uint8_t>& bytes) {
    std::vector<X509Ptr> found;
    ERR_clear_error();
    if (isPem(bytes)) {
        BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        // Other blocks (the key) are passed over; the end of the file ends the list.
        while (in) {
            X509* c = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
            if (!c) break;
            found.emplace_back(c);
        }
        BIO_free(in);
        if (!found.empty()) ERR_clear_error();
    } else {
        const unsigned char* p = bytes.data();
        const unsigned char* end = bytes.data() + bytes.size();
        while (p < end) {
            X509* c = d2i_X509(nullptr, &p, end - p);
            if (!c) break;
            found.emplace_back(c);
        }
        if (!found.empty()) ERR_clear_error();
    }
    if (found.empty()) return Failure(queuedError("no certificate in the file", -EINVAL));
    std::vector<X509*> out;
    for (auto& c : found) out.push_back(c.release());
    return out;
}

// --- naming the peer ----------------------------------------------------------

wxString TlsPeerName::where() const {
    if (kind == Kind::Rendezvous) return "via Zelvio";
    return wxString::Format("to %s:%d", host, port);
}

wxString TlsPeerName::stepFailure(const char* step, int code, const wxString& description) const {
    if (kind == Kind::Rendezvous)
        return wxString::Format("Zelvio SSL Error %s %s, %s", codeText(code), step, description);
    return wxString::Format("%sError %s %s to %s:%d, %s", kind == Kind::Reverse ? "Reverse SSL " : "", codeText(code),
                            step, host, port, description);
}

// --- the session ----------------------------------------------------------------

struct TlsSession::Loaded {
    std::vector<X509Ptr> clientChain;
    EvpPkeyPtr key;
    std::vector<X509Ptr> caChain;
};

// The session's BIO: the library's reads and writes go to the link.
struct TlsBio {
    static TlsSession* session(BIO* b) { return static_cast<TlsSession*>(BIO_get_data(b)); }

    static int write(BIO* b, const char* data, size_t n, size_t* written) {
        TlsSession* s = session(b);
        BIO_clear_retry_flags(b);
        const long r = s->link->transmit(reinterpret_cast<const uint8_t*>(data), n, s->moreFollows);
        if (r > 0) {
            *written = static_cast<size_t>(r);
            return 1;
        }
        if (r == TlsLink::kWouldBlock) {
            BIO_set_retry_write(b);
        } else {
            s->linkErrno = r < 0 ? static_cast<int>(-r) : EPIPE;
        }
        return 0;
    }

    static int read(BIO* b, char* data, size_t n, size_t* got) {
        TlsSession* s = session(b);
        BIO_clear_retry_flags(b);
        const long r = s->link->receive(reinterpret_cast<uint8_t*>(data), n);
        if (r > 0) {
            *got = static_cast<size_t>(r);
            return 1;
        }
        if (r == TlsLink::kWouldBlock)
            BIO_set_retry_read(b);
        else if (r < 0)
            s->linkErrno = static_cast<int>(-r);
        return 0;
    }

    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    static int create(BIO* b) {
        BIO_set_init(b, 1);
        return 1;
    }
};

TlsSession::TlsSession(Application* app, TlsPeerName n, TlsLink* l)
    : app(app), name(std::move(n)), link(l), keyPasswordLimit(blocking::kPasswordLimit), loaded(std::make_unique<Loaded>()) {
    name.host = name.host.Clone();
}

TlsSession::~TlsSession() {
    SSL_free(ssl);  // frees the BIO too
    SSL_CTX_free(context);
    BIO_meth_free(bioMethod);
}

bool TlsSession::selectClientCertificate(const wxString& setting, const wxString& host, int port, wxString* path) {
    const wxString prefix = wxString::Format("%s:%u|", host, static_cast<unsigned>(port));
    size_t at = setting.find(prefix);
    while (at != wxString::npos && at != 0 && setting[at - 1] != ',')
        at = setting.find(prefix, at + prefix.length());
    if (at != wxString::npos) {
        const size_t start = at + prefix.length();
        const size_t end = setting.find(',', start);
        *path = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
    } else {
        path->clear();
        size_t start = 0;
        for (;;) {
            const size_t end = setting.find(',', start);
            const wxString piece = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
            if (piece.find('|') == wxString::npos) {
                *path = piece;
                break;
            }
            if (end == wxString::npos) break;
            start = end + 1;
        }
    }
    return !path->empty();
}

Result<> TlsSession::init() {
    loaded = std::make_unique<Loaded>();
    const wxString setting = settings::read(app, settings::SSLClientCert);
    if (!setting.empty()) {
        Result<> clientCert = loadClientCertificate(setting);
        if (!clientCert) return clientCert;
    }
    return loadCA();
}

Result<> TlsSession::loadClientCertificate(const wxString& setting) {
    wxString path;
    if (!selectClientCertificate(setting, name.host, name.port, &path))
        return Failure(wxString::Format("Invalid SSLClientCert path %s", setting));
    wxLogMessage("Using ClientSSLCert at %s", path);
    auto certificateFailure = [&](const TlsError& e) {
        return Failure(wxString::Format("Error %s loading client certificate when connecting %s, %s", codeText(e.code),
                                        name.where(), e.text));
    };
    auto bytes = readFile(path);
    if (!bytes) return certificateFailure(bytes.error());
    auto chain = parseCertificates(*bytes);
    if (!chain) return certificateFailure(chain.error());
    for (X509* c : *chain) loaded->clientChain.emplace_back(c);

    auto keyFailure = [&](const TlsError& e) {
        return wxString::Format("Error %s loading client certificate privatekey (%s) connecting %s, %s",
                                codeText(e.code), path, name.where(), e.text);
    };
    Result<EvpPkeyPtr> key = loadPrivateKeyAsking(*bytes, derCertificatesEnd(*bytes), path, keyPasswordLimit,
                                                  [&] { return keyFailure(queuedError("no private key in the file", -EINVAL)); });
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!key) return Failure(key.error());
    // A key that is not the certificate's would only fail in the handshake,
    // with a text that names neither.
    if (X509_check_private_key(loaded->clientChain.front().get(), key->get()) != 1)
        return Failure(keyFailure(queuedError("the key does not belong to the certificate", -EINVAL)));
    loaded->key = std::move(*key);
    return {};
}

Result<> TlsSession::loadCA() {
    const wxString file = settings::read(app, settings::SSLCAFile);
    if (file.empty())
        return Failure(wxString::Format(
            "You must specify the SSLCAFile in the settings when connecting %s. In the client right click "
            "USB Servers->Advanced Settings->Certificate Authority File",
            name.where()));
    auto caFailure = [&](const TlsError& e) {
        return Failure(wxString::Format("Error %s loading CA certificate when connecting %s, %s. Double-check the "
                                        "setting USB Servers->Advanced Settings->Certificate Authority File",
                                        codeText(e.code), name.where(), e.text));
    };
    auto bytes = readFile(file);
    if (!bytes) return caFailure(bytes.error());
    auto chain = parseCertificates(*bytes);
    if (!chain) return caFailure(chain.error());
    for (X509* c : *chain) loaded->caChain.emplace_back(c);
    return {};
}

Failure<> TlsSession::stepFailure(const char* step, const TlsError& error) {
    const wxString text = name.stepFailure(step, error.code, error.text);
    fail(error.code, text);
    return Failure(text);
}

void TlsSession::fail(int code, const wxString& why) {
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        if (fatalError == 0) fatalError = code;
        lastSSLError = code;
    }
    if (!why.empty()) keepFailure("TLS set-up failed: " + why);
}

void TlsSession::refuse(int code, const wxString& why) { fail(code, why); }

void TlsSession::keepFailure(const wxString& text) {
    std::lock_guard<std::mutex> lock(failureMutex);
    // The first failure is the cause; later calls only meet its result.
    if (failure.empty()) failure = text.Clone();
}

wxString TlsSession::lastFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    return failure.Clone();
}

TlsError TlsSession::sessionError(int ret, wxString* account) {
    const int kind = SSL_get_error(ssl, ret);
    const std::vector<unsigned long> queued = takeQueuedErrors();
    TlsError error;
    wxString words;
    if (kind == SSL_ERROR_SYSCALL && linkErrno != 0) {
        error = errnoError(linkErrno);
    } else if (kind == SSL_ERROR_ZERO_RETURN) {
        error = {-ECONNRESET, "the server closed the link"};
    } else if (queued.empty()) {
        error = {-ECONNRESET, "the link ended"};
    } else {
        const unsigned long e = queued.front();
        error = libraryError(e);
        words = queuedErrorsText(queued);
        if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                const wxString why = X509_verify_cert_error_string(verify);
                error.text += ": " + why;
                words += ": " + why;
            }
        }
    }
    if (account) *account = failureKindName(kind) + ", " + (words.empty() ? error.text : words);
    return error;
}

Result<> TlsSession::handshake(int waitLimitMs) {
    ERR_clear_error();
    context = SSL_CTX_new(TLS_client_method());
    if (!context) return stepFailure(kStepConfigure, queuedError("out of memory", -ENOMEM));
    const tlsciphers::Offer& suites = offer();
    // The certificate must chain to the configured CA; servers are reached by
    // address or multicast-DNS name, so the name in it is not compared.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    bool configured = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                      SSL_CTX_set_cipher_list(context, suites.tls12.c_str()) == 1 &&
                      SSL_CTX_set_ciphersuites(context, suites.tls13.c_str()) == 1 &&
                      SSL_CTX_set1_groups_list(context, kGroups) == 1;
    for (const X509Ptr& ca : loaded->caChain)
        configured = configured && X509_STORE_add_cert(store, ca.get()) == 1;
    if (configured && loaded->key) {
        configured = SSL_CTX_use_certificate(context, loaded->clientChain.front().get()) == 1 &&
                     SSL_CTX_use_PrivateKey(context, loaded->key.get()) == 1;
        for (size_t i = 1; configured && i < loaded->clientChain.size(); ++i)
            configured = SSL_CTX_add1_chain_cert(context, loaded->clientChain[i].get()) == 1;
    }
    // The server's orderly end is the end of the stream whether or not it
    // says goodbye first; the framing notices a frame cut short.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The library asks its link for all the room in its buffer, not for a
    // record's header and then its body: the records that have arrived come
    // in one receive and in no copy of ours.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kReadAheadBuffer);
    if (!configured) return stepFailure(kStepConfigure, queuedError("configuration refused", -EINVAL));

    bioMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orv link");
    if (bioMethod) {
        BIO_meth_set_write_ex(bioMethod, &TlsBio::write);
        BIO_meth_set_read_ex(bioMethod, &TlsBio::read);
        BIO_meth_set_ctrl(bioMethod, &TlsBio::control);
        BIO_meth_set_create(bioMethod, &TlsBio::create);
    }
    ssl = SSL_new(context);
    BIO* bio = bioMethod ? BIO_new(bioMethod) : nullptr;
    if (!ssl || !bio) {
        BIO_free(bio);
        return stepFailure(kStepSetup, queuedError("out of memory", -ENOMEM));
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);

    std::unique_lock<std::mutex> lock(sessionMutex);
    for (;;) {
        if (closing) {
            lock.unlock();
            return stepFailure(kStepHandshake, {-ECANCELED, "the link was closed"});
        }
        ERR_clear_error();
        linkErrno = 0;
        const int ret = SSL_do_handshake(ssl);
        if (ret == 1) break;
        const int kind = SSL_get_error(ssl, ret);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            const TlsError error = sessionError(ret);
            lock.unlock();
            return stepFailure(kStepHandshake, error);
        }
        lock.unlock();
        const TlsLink::Wait waited = link->wait(kind == SSL_ERROR_WANT_READ, waitLimitMs);
        if (waited == TlsLink::Wait::TimedOut)
            return stepFailure(kStepHandshake, {-ETIMEDOUT, "the server did not answer in time"});
        lock.lock();
    }
    ready = true;
    return {};
}

int TlsSession::failWithErrno(int code) {
    lastSSLError = code;
    // The framing tells a reset or an interrupted link from other failures
    // by errno; a failure of the TLS layer itself must not look like EAGAIN.
    errno = linkErrno != 0 ? linkErrno : EPROTO;
    return code;
}

int TlsSession::failed(int ret, const char* operation) {
    wxString account;
    const TlsError error = sessionError(ret, &account);
    fatalError = error.code;
    keepFailure(wxString::Format("TLS %s failed: %s", operation, account));
    // A link the client is closing ends quietly, whatever the library made of it.
    if (closing) {
        lastSSLError = error.code;
        return 0;
    }
    return failWithErrno(error.code);
}

int TlsSession::read(void* buffer, int n) {
    if (n <= 0) return 0;
    std::unique_lock<std::mutex> lock(sessionMutex);
    for (;;) {
        if (closing) return 0;
        if (fatalError != 0) return fatalError == kEnded ? 0 : failWithErrno(fatalError);
        if (!ready) return failWithErrno(-EPROTO);
        ERR_clear_error();
        linkErrno = 0;
        const int ret = SSL_read(ssl, buffer, n);
        if (ret > 0) return ret;
        const int kind = SSL_get_error(ssl, ret);
        if (kind == SSL_ERROR_ZERO_RETURN) {
            // The peer's orderly end, with or without its close notification.
            fatalError = kEnded;
            return 0;
        }
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            lock.unlock();
            link->wait(kind == SSL_ERROR_WANT_READ, -1);
            lock.lock();
            continue;
        }
        return failed(ret, "read");
    }
}

int TlsSession::write(const void* buffer, int n, bool more) {
    if (n <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int done = 0;
    std::unique_lock<std::mutex> lock(sessionMutex);
    while (done < n) {
        if (closing) return 0;
        if (fatalError != 0) return failWithErrno(fatalError == kEnded ? -EPIPE : fatalError);
        if (!ready) return failWithErrno(-EPROTO);
        // One record per call: a record the link could not take at once is
        // finished by repeating exactly this call.
        const int chunk = std::min(n - done, 16384);
        moreFollows = more || done + chunk < n;
        ERR_clear_error();
        linkErrno = 0;
        const int ret = SSL_write(ssl, bytes + done, chunk);
        if (ret > 0) {
            done += ret;
            continue;
        }
        const int kind = SSL_get_error(ssl, ret);
        if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
            writePending = true;
            lock.unlock();
            link->wait(kind == SSL_ERROR_WANT_READ, -1);
            lock.lock();
            continue;
        }
        writePending = false;
        return failed(ret, "write");
    }
    writePending = false;
    return done;
}

void TlsSession::close() {
    closing = true;
    {
        std::unique_lock<std::mutex> lock(sessionMutex);
        // A record the writer has not got out yet means the peer is not
        // taking anything: the notification would only wait behind it.
        if (ready && fatalError == 0 && !writePending) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseNotifyLimitMs);
            moreFollows = false;
            for (;;) {
                ERR_clear_error();
                linkErrno = 0;
                const int ret = SSL_shutdown(ssl);
                if (ret >= 0 || SSL_get_error(ssl, ret) != SSL_ERROR_WANT_WRITE) break;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                lock.unlock();
                const TlsLink::Wait waited = link->wait(false, static_cast<int>(left.count()));
                lock.lock();
                if (waited != TlsLink::Wait::Ready) break;
            }
            ERR_clear_error();
        }
    }
    // Every thread still waiting on the link sees the closing flag now.
    link->wake();
}

wxString TlsSession::peerCertificateInfo() {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (!ready || !ssl) return wxString();
    X509Ptr peer(SSL_get1_peer_certificate(ssl));
    if (!peer) return wxString();
    wxString text;
    text << "cert. version     : " << X509_get_version(peer.get()) + 1 << "\n";
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(peer.get())) {
        wxString hex;
        for (int i = 0; i < serial->length; ++i) hex << wxString::Format(i ? ":%02X" : "%02X", serial->data[i]);
        text << "serial number     : " << hex << "\n";
    }
    text << "issuer name       : " << nameText(X509_get_issuer_name(peer.get())) << "\n";
    text << "subject name      : " << nameText(X509_get_subject_name(peer.get())) << "\n";
    text << "issued  on        : " << timeText(X509_get0_notBefore(peer.get())) << "\n";
    text << "expires on        : " << timeText(X509_get0_notAfter(peer.get())) << "\n";
    const int signature = X509_get_signature_nid(peer.get());
    text << "signed using      : " << (signature != NID_undef ? OBJ_nid2ln(signature) : "unknown") << "\n";
    if (EVP_PKEY* key = X509_get0_pubkey(peer.get()))
        text << wxString::Format("%-18s: %d bits", wxString(EVP_PKEY_get0_type_name(key)) + " key size",
                                 EVP_PKEY_get_bits(key));
    ERR_clear_error();
    // One line: what shows it puts it in a single row.
    wxString line = text.Left(1023);
    line.Replace("\t", " ");
    line.Replace("\n", " ");
    line.Replace("\r", " ");
    return line;
}
