#pragma once
// Pictures made from files compiled into the program (see EmbeddedFiles.h).
// Main thread only: image handlers and bitmaps belong to the toolkit's GUI.

#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/image.h>

// The named compiled-in PNG file as an image; not Ok() when the file is
// missing or is no PNG. Needs no display.
wxImage getEmbeddedImage(const wxString& name);

// The named compiled-in PNG file as a window icon (the windows use
// "usb.png"); not Ok() when it cannot be made.
wxIcon getEmbeddedIcon(const wxString& name);

// The named compiled-in SVG file as a vector bitmap of the given default
// size; not Ok() when the file is missing.
wxBitmapBundle getEmbeddedBitmapBundle(const wxString& name, const wxSize& defaultSize);
