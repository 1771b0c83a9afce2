#include "KVMViewerKeys.h"

#include "SettingKeys.h"

namespace kvm {

wxString jiggleKey(const wxString& serverSerial, const wxString& adapterSerial) {
    return settings::jiggleKey(serverSerial, adapterSerial);
}
wxString audioModeKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return settings::audioModeKey(serverSerial, deviceSerial);
}
wxString aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial) {
    return settings::aspectRatioKey(serverSerial, deviceSerial);
}
wxString frameWidthKey(const wxString& deviceSerial) { return settings::frameWidthKey(deviceSerial); }
wxString frameHeightKey(const wxString& deviceSerial) { return settings::frameHeightKey(deviceSerial); }
wxString frameXKey(const wxString& deviceSerial) { return settings::frameXKey(deviceSerial); }
wxString frameYKey(const wxString& deviceSerial) { return settings::frameYKey(deviceSerial); }

}  // namespace kvm
