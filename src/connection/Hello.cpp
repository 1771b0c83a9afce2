/*
 * Supplies this machine's host name and the client's version, and copies a server's hello into the
 * connection's ServerData.
 */
#include "Hello.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#ifndef ORV_CLIENT_VERSION
#error "ORV_CLIENT_VERSION must name the client's version"
#endif

namespace hello {

wxString localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the array is offered, so the last stays zero and even a cut name is
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    // "box.lan" gives "box"; a name without a dot is kept whole.
    return wxString::FromUTF8(name).BeforeFirst('.');
}

ClientVersion clientVersion() { return ClientVersion::parse(ORV_CLIENT_VERSION); }

void applyServerHello(const ServerHelloFields& h, ServerData& into) {
    into.saidHello = true;
    into.protocolVersion = h.protocolVersion;
    into.serverSerial = h.serial;
    into.version = h.version;
    // The destination's 16 bytes set the length, so h.uuid must hold at least that many.
    std::memcpy(into.uuid.data(), h.uuid, into.uuid.size());
    if (h.nameGiven) into.serverName = h.name;
    if (h.remoteAdmin) into.remoteAdmin = *h.remoteAdmin;
    if (h.hostname) into.hostname = *h.hostname;
    if (h.interfaceName) into.interfaceName = *h.interfaceName;
    if (h.zelvio) {
        into.zelvioAvailable = h.zelvio->available;
        into.zelvioEnabled = h.zelvio->enabled;
        std::memcpy(into.zelvioId.data(), h.zelvio->id, into.zelvioId.size());
    }
    if (h.zelvioLogin) {
        into.zelvioPin = h.zelvioLogin->pin;
        into.zelvioAuthorized = h.zelvioLogin->authorized;
    }
    if (h.supportsUAS) into.supportsUAS = *h.supportsUAS;
}

}  // namespace hello
