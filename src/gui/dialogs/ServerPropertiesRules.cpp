#include "ServerPropertiesRules.h"

#include <cstdlib>

#include "Base58.h"
#include "ConnectionEvent.h"
#include "TreeItemData.h"
#include "Translation.h"

namespace serverprops {

bool wasConnected(int64_t connectedTime) { return connectedTime > 0; }

wxString versionText(const ConnectionTreeItemData& s) {
    if (!wasConnected(s.connectedTime)) return wxString();
    return wxString::Format("%d.%d.%d", s.serverMajor, s.serverMinor, s.serverRevision);
}

wxString stateText(ConnectionState state, bool error) {
    const char* key = state == ConnectionState::Connected    ? "SERVER_STATE_CONNECTED"
                      : state == ConnectionState::Connecting ? "SERVER_STATE_CONNECTING"
                                                             : "SERVER_STATE_LOGGED_IN";
    const wxString text = translate(key);
    return error ? wxString::Format("%s (%s)", text, translate("SERVER_STATE_ERROR")) : text;
}

wxString connectedForText(int64_t connectedTime, int64_t now) {
    if (!wasConnected(connectedTime)) return wxString();
    return wxString::Format(translate("CONNECTED_FOR_SECONDS"), static_cast<long>(now - connectedTime));
}

wxString nextConnectedForText(const wxString& shown) {
    if (shown.empty()) return shown;
    // Its leading digits, whatever the language's letters after them: read
    // from its UTF-8, not through the locale's encoding, which in the C
    // locale could not write a unit in Chinese or Cyrillic letters and gave
    // no text, so the count stood at 1.
    const std::string text = shown.utf8_string();
    const unsigned long seconds = std::strtoul(text.c_str(), nullptr, 10);
    return wxString::Format(translate("CONNECTED_FOR_SECONDS"), static_cast<long>(seconds + 1));
}

wxString addressText(const ConnectionTreeItemData& s, const wxString& connectionIp, const wxString& certificateText) {
    const wxString tls = s.secure ? " (" + certificateText + ")" : wxString();
    if (s.zelvioAvailable && s.transportId == s.zelvioId) return translate("ADDRESS_VIA_ZELVIO") + tls;
    // A host that starts with a digit is taken for a numeric address already.
    const bool numeric = !s.host.empty() && s.host[0] >= '0' && s.host[0] <= '9';
    const wxString ip = numeric ? wxString() : wxString::Format(" (%s:%u)", connectionIp, static_cast<unsigned>(s.port));
    return wxString::Format("%s:%u", s.host, static_cast<unsigned>(s.port)) + ip + tls;
}

bool showsIgnoredDevices(const ServerVersion& version) { return version.atLeast(3, 9, 0); }

wxString zelvioAddressText(const std::array<uint8_t, 16>& id, const std::array<uint8_t, 4>& pin) {
    return base58Encode(id.data(), id.size()) + "-" + base58Encode(pin.data(), pin.size());
}

std::array<uint8_t, 4> zelvioPinBytes(uint32_t pin) {
    return {static_cast<uint8_t>(pin >> 24), static_cast<uint8_t>(pin >> 16), static_cast<uint8_t>(pin >> 8),
            static_cast<uint8_t>(pin)};
}

ZelvioLine zelvioLine(bool enabled, uint8_t state) {
    ZelvioLine line;
    if (enabled) {
        // Any answer counts as active; 0 is the server not having answered.
        if (state != 0) {
            line.tooltip = translate("ZELVIO_ADDRESS_TOOLTIP");
            line.linkLabel = translate("DISABLE_LINK");
        } else {
            line.grey = true;
            line.startWatchdog = true;
        }
        return line;
    }
    line.grey = true;
    if (state == 1) line.tooltip = translate("ZELVIO_IS_DISABLED");
    line.linkLabel = translate("ENABLE_LINK");
    return line;
}

wxString zelvioUnavailableText() { return translate("ZELVIO_UNAVAILABLE_FROM_SERVER"); }

wxString zelvioServiceRefusal(bool enabled) {
    return translate(enabled ? "ZELVIO_CANNOT_STOP_AS_SERVICE" : "ZELVIO_CANNOT_START_AS_SERVICE");
}

}  // namespace serverprops
