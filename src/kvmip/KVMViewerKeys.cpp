/*
 * Builds the per-device settings keys by joining a fixed stem and one or two serials with dots.
 * The public functions differ in their stem and in whether they go through deviceKey, which puts
 * the server serial before the device's, or windowKey, which takes the device serial alone.
 * Nothing is read or stored here.
 */
#include "KVMViewerKeys.h"

#include "AutoUseKeys.h"

namespace kvm {

namespace {

// Only the serials are escaped, not the stem or the dots between the parts. A changed stem or
// order gives another key, so a value saved under the old one is no longer found.
wxString deviceKey(const char* stem, const wxString& serverSerial, const wxString& deviceSerial) {
    return wxString(stem) + "." + settings::escapeKeyPart(serverSerial) + "." + settings::escapeKeyPart(deviceSerial);
}

wxString windowKey(const char* stem, const wxString& deviceSerial) {
    return wxString(stem) + "." + settings::escapeKeyPart(deviceSerial);
}

}  // namespace

wxString jiggleKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return deviceKey("/KVM/Emulator_Jiggle", serverSerial, adapterSerial);
}
wxString audioModeKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return deviceKey("/KVM/AudioMode", serverSerial, deviceSerial);
}
wxString aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return deviceKey("/KVM/LockAspectRatio", serverSerial, deviceSerial);
}
wxString frameWidthKey(const wxString& deviceSerial) { return windowKey("/KVM/FrameWidth", deviceSerial); }
wxString frameHeightKey(const wxString& deviceSerial) { return windowKey("/KVM/FrameHeight", deviceSerial); }
wxString frameXKey(const wxString& deviceSerial) { return windowKey("/KVM/FrameX", deviceSerial); }
wxString frameYKey(const wxString& deviceSerial) { return windowKey("/KVM/FrameY", deviceSerial); }

}  // namespace kvm
