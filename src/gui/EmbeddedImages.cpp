/*
 * Decodes compiled-in PNG and SVG bytes into wx images, icons and bitmap bundles. An icon is made
 * from the decoded image by way of a bitmap, and a step that fails returns an empty object, so
 * callers test the result with IsOk().
 */
#include "EmbeddedImages.h"

#include <wx/bitmap.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <string>

#include "EmbeddedFiles.h"

namespace {

std::string_view bytesOf(const wxString& name) {
    return getEmbeddedBytes(std::string(name.utf8_str()));
}

}  // namespace

wxImage getEmbeddedImage(const wxString& name) {
    std::string_view bytes = bytesOf(name);
    if (bytes.empty()) return wxImage();
    // Added only when no PNG handler is registered yet. wxImage owns the handler from then on, so
    // it is not deleted here.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    wxLogNull quiet;  // a damaged file is reported by the result, not a log popup
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return wxImage();
    return image;
}

wxIcon getEmbeddedIcon(const wxString& name) {
    wxImage image = getEmbeddedImage(name);
    if (!image.IsOk()) return wxIcon();
    wxBitmap bitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0);
    if (!bitmap.IsOk()) return wxIcon();
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

wxBitmapBundle getEmbeddedBitmapBundle(const wxString& name, const wxSize& defaultSize) {
    std::string_view bytes = bytesOf(name);
    if (bytes.empty()) return wxBitmapBundle();
    // The rasteriser wants its own NUL-terminated copy.
    const std::string text(bytes);
    return wxBitmapBundle::FromSVG(text.c_str(), defaultSize);
}
