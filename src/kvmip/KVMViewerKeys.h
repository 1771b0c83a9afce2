#pragma once
// The settings keys a KVM viewer keeps per device: "<stem>.<server serial>.<device
// serial>" for the target's choices, "<stem>.<device serial>" for the window's
// geometry. They are families of the settings table, built next to it
// (SettingKeys.h), where each serial goes into the key escaped.

#include "SettingKeys.h"

namespace kvm {

// bool: the emulator adapter keeps the target awake (key of the emulator adapter).
using settings::jiggleKey;
// int: 0 no audio, 1 while the viewer is active, 2 always (key of the capture device).
using settings::audioModeKey;
// bool: the video keeps its aspect ratio in the window.
using settings::aspectRatioKey;
// int: the viewer window's outer size and position.
using settings::frameHeightKey;
using settings::frameWidthKey;
using settings::frameXKey;
using settings::frameYKey;

}  // namespace kvm
