#pragma once
// The settings keys a KVM viewer keeps per device: "<stem>.<server serial>.<device
// serial>" for the target's choices, "<stem>.<device serial>" for the window's
// geometry. Serials come from servers and devices, so each goes into the key
// through settings::escapeKeyPart (ordinary serials stay as they are).

#include <wx/string.h>

namespace kvm {

// bool: the emulator adapter keeps the target awake (key of the emulator adapter).
wxString jiggleKey(const wxString& serverSerial, const wxString& adapterSerial);
// int: 0 no audio, 1 while the viewer is active, 2 always (key of the capture device).
wxString audioModeKey(const wxString& serverSerial, const wxString& deviceSerial);
// bool: the video keeps its aspect ratio in the window.
wxString aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial);
// int: the viewer window's outer size and position.
wxString frameWidthKey(const wxString& deviceSerial);
wxString frameHeightKey(const wxString& deviceSerial);
wxString frameXKey(const wxString& deviceSerial);
wxString frameYKey(const wxString& deviceSerial);

}  // namespace kvm
