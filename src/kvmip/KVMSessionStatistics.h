#pragma once
// The session statistics window of a KVM viewer: the statistics window of the
// main window (latency graph, "Log to file") under the viewer, titled
// "<target nickname> KVM Session Statistics" and logging to
// "orv_kvm_statistics.csv". Its title follows the target's nickname.
//
// A viewer keeps one KVMSessionStatistics and calls toggle() for its
// ShowKvmStatistics command; the window closes with the viewer.

#include <functional>

#include "SerializablePayloads.h"
#include "StatisticsViewer.h"

class Application;

class KVMSessionStatisticsViewer : public StatisticsViewer {
public:
    static constexpr const char* kFileName = "orv_kvm_statistics.csv";

    // `viewer`: the viewer's frame (the parent); `videoKey`: the viewer's
    // video-capture device; `nickname`: the target's nickname now.
    KVMSessionStatisticsViewer(wxWindow* viewer, int pingInterval, const QualifiedAddressPayload& videoKey,
                               std::function<wxString()> nickname);
    ~KVMSessionStatisticsViewer() override;

    static wxString titleFor(const wxString& nickname);

private:
    // ViewerStatusUpdate: the viewer's state or name may have changed.
    void handleTitleChanged(wxThreadEvent& event);

    QualifiedAddressPayload videoKey;
    std::function<wxString()> nickname;
    bus::Bindings titleBinding;
};

class KVMSessionStatistics {
public:
    // `stateChanged` runs after the window opened or went away (the viewer
    // updates its menus then).
    KVMSessionStatistics(wxWindow* viewer, Application& app, const QualifiedAddressPayload& videoKey,
                         std::function<wxString()> nickname, std::function<void()> stateChanged = {});

    // Opens the window, or closes it when it is open.
    void toggle();
    void close() { slot.close(); }
    bool isOpen() const { return slot.isOpen(); }
    KVMSessionStatisticsViewer* window() const;

private:
    wxWindow* viewer;
    Application& app;
    QualifiedAddressPayload videoKey;
    std::function<wxString()> nickname;
    StatisticsWindowSlot slot;
};
