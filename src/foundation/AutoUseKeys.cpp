#include "AutoUseKeys.h"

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

wxString autoUseServerKey(const wxString& serverKey) {
    return wxString(kAutoShareGroup) + "/" + escapeKeyPart(serverKey);
}

AutoUseKeys::AutoUseKeys(const wxString& serverKey, uint16_t idProduct, uint16_t idVendor, uint32_t address)
    : all(kAutoUseAll), server(autoUseServerKey(serverKey)) {
    // The numbers follow the server part: product before vendor, in decimal.
    devicePort = wxString::Format("%s.%d.%d.%u", server, idProduct, idVendor, address);
    device = wxString::Format("%s.%d.%d", server, idProduct, idVendor);
    port = wxString::Format("%s.%u", server, address);
}

}  // namespace settings
