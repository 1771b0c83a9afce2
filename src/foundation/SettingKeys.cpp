#include "SettingKeys.h"

#include <initializer_list>

namespace settings {

namespace {

void appendEscaped(wxString& out, wxUniChar c) {
    out += wxString::Format("%%%02X", static_cast<unsigned>(c.GetValue()));
}

}  // namespace

wxString escapeKeyPart(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    const size_t n = text.length();
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = text[i];
        const auto v = c.GetValue();
        // ".." is the parent and a lone "." the group itself as a path part.
        const bool dotRun =
            c == '.' && (n == 1 || (i > 0 && text[i - 1] == '.') || (i + 1 < n && text[i + 1] == '.'));
        if (c == '%' || c == '/' || c == ',' || v < 0x20 || v == 0x7F || dotRun)
            appendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

namespace {

// "<stem>.<part>.<part>...", every part escaped.
wxString familyKey(const char* stem, std::initializer_list<wxString> parts) {
    wxString key(stem);
    for (const wxString& part : parts) key += "." + escapeKeyPart(part);
    return key;
}

}  // namespace

wxString autoUseGroup() { return AutoUse.stem; }

wxString autoUseServerKey(const wxString& serverKey) { return autoUseGroup() + "/" + escapeKeyPart(serverKey); }

AutoUseKeys::AutoUseKeys(const wxString& serverKey, uint16_t idProduct, uint16_t idVendor, uint32_t address)
    : all(AutoUseAll.key), server(autoUseServerKey(serverKey)) {
    // The numbers follow the server part: product before vendor, in decimal.
    devicePort = wxString::Format("%s.%d.%d.%u", server, idProduct, idVendor, address);
    device = wxString::Format("%s.%d.%d", server, idProduct, idVendor);
    port = wxString::Format("%s.%u", server, address);
}

wxString showHubsKey(const wxString& serverSerial) { return familyKey(ShowHubs.stem, {serverSerial}); }

wxString hookServerPart(const wxString& serverKey) {
    wxString part = escapeKeyPart(serverKey);
    part.Replace("=", "%3D");
    return part;
}

wxString hookKey(const wxString& hook) { return wxString(Hooks.stem) + "/" + hook; }

std::vector<wxString> hookKeys(const wxString& hook, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                               const wxString& serverKey) {
    const wxString base = hookKey(hook);
    const wxString server = hookServerPart(serverKey);
    return {wxString::Format("%s.%04x.%04x.%u.%s", base, idVendor, idProduct, address, server),
            wxString::Format("%s.%04x.%04x", base, idVendor, idProduct), base + "." + server};
}

wxString mouseModeKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return familyKey(KVMMouseMode.stem, {serverSerial, adapterSerial});
}

wxString videoFormatKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMVideoFormat.stem, {serverSerial, deviceSerial});
}

wxString jiggleKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return familyKey(KVMJiggle.stem, {serverSerial, adapterSerial});
}

wxString audioModeKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMAudioMode.stem, {serverSerial, deviceSerial});
}

wxString aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return familyKey(KVMLockAspectRatio.stem, {serverSerial, deviceSerial});
}

wxString frameWidthKey(const wxString& deviceSerial) { return familyKey(KVMFrameWidth.stem, {deviceSerial}); }
wxString frameHeightKey(const wxString& deviceSerial) { return familyKey(KVMFrameHeight.stem, {deviceSerial}); }
wxString frameXKey(const wxString& deviceSerial) { return familyKey(KVMFrameX.stem, {deviceSerial}); }
wxString frameYKey(const wxString& deviceSerial) { return familyKey(KVMFrameY.stem, {deviceSerial}); }

wxString hotKeySerialField(const wxString& serverSerial) {
    wxString quoted = serverSerial;
    quoted.Replace("%", "%25");
    quoted.Replace(",", "%2C");
    return quoted;
}

wxString serialOfHotKeyField(const wxString& field) {
    if (field.Find('%') == wxNOT_FOUND) return field;
    wxString plain;
    for (size_t i = 0; i < field.length(); ++i) {
        if (field[i] == '%' && field.Mid(i + 1, 2).Upper() == "2C") {
            plain += ',';
            i += 2;
        } else if (field[i] == '%' && field.Mid(i + 1, 2) == "25") {
            plain += '%';
            i += 2;
        } else {
            plain += field[i];
        }
    }
    return plain;
}

}  // namespace settings
