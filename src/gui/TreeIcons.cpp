/*
 * Builds the device tree's images from the embedded SVG files; a name's position in the table is
 * the image number that tree nodes use.
 */
#include "TreeIcons.h"

#include "EmbeddedImages.h"

// The order must match treeicon::Index: "star.svg" stands fifth, so it is index 4, treeicon::Star.
const char* const kTreeIconFiles[treeicon::Count] = {
    "bullet_red.svg", "bullet_orange.svg", "bullet_green.svg", "lock_yellow.svg",  "star.svg",
    "webcam.svg",     "iphone.svg",        "mass_storage.svg", "printer.svg",      "bluetooth.svg",
    "keyboard.svg",   "mouse.svg",         "connect.svg",      "audio.svg",        "monitor_link.svg",
    "smartcard.svg",  "serial.svg",        "wheel.svg",        "ilok.svg",         "kvm_display.svg",
    "kvm_key_mouse.svg", "kvm_atx.svg",    "kvm_atx_red.svg",  "kvm_atx_green.svg", "hub.svg",
};

wxVector<wxBitmapBundle> buildTreeImages() {
    wxVector<wxBitmapBundle> images;
    images.reserve(treeicon::Count);
    for (const char* file : kTreeIconFiles) images.push_back(getEmbeddedBitmapBundle(file, wxSize(14, 14)));
    return images;
}
