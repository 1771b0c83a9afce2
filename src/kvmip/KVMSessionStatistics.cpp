/*
 * Toggles a statistics window for one KVM session and keeps its title in step with the device's
 * nickname. A slot tracks the open window, while the window listens on the bus and calls the
 * nickname callback again when its own device is reported.
 */
#include "KVMSessionStatistics.h"

#include "Settings.h"

KVMSessionStatisticsViewer::KVMSessionStatisticsViewer(wxWindow* viewer, int pingInterval,
                                                       const QualifiedAddressPayload& videoKey,
                                                       std::function<wxString()> nickname)
    : StatisticsViewer(viewer, pingInterval, kFileName), videoKey(videoKey), nickname(std::move(nickname)) {
    if (!isLoaded()) return;
    // The parameter of the same name was moved from above, so the member must be called through
    // `this`.
    SetTitle(titleFor(this->nickname()));
    titleBinding.bind(EventId::ViewerStatusUpdate, &KVMSessionStatisticsViewer::handleTitleChanged, this);
}

KVMSessionStatisticsViewer::~KVMSessionStatisticsViewer() { titleBinding.unbindAll(); }

wxString KVMSessionStatisticsViewer::titleFor(const wxString& nickname) {
    return nickname + " KVM Session Statistics";
}

void KVMSessionStatisticsViewer::handleTitleChanged(wxThreadEvent& event) {
    // Skipped before the key test, so other handlers get the event whichever device it names.
    event.Skip();
    const auto key = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!key || key->address != videoKey.address || key->connectionId != videoKey.connectionId) return;
    SetTitle(titleFor(nickname()));
}

KVMSessionStatistics::KVMSessionStatistics(wxWindow* viewer, Application& app, const QualifiedAddressPayload& videoKey,
                                           std::function<wxString()> nickname, std::function<void()> stateChanged)
    : viewer(viewer), app(app), videoKey(videoKey), nickname(std::move(nickname)), slot(std::move(stateChanged)) {}

void KVMSessionStatistics::toggle() {
    if (slot.isOpen()) {
        slot.close();
        return;
    }
    // The callback is copied, not moved, so the next opening still has it.
    slot.show(new KVMSessionStatisticsViewer(viewer, settings::read(&app, settings::PingInterval), videoKey, nickname));
}

// The cast relies on toggle() putting only this type into the slot.
KVMSessionStatisticsViewer* KVMSessionStatistics::window() const {
    return static_cast<KVMSessionStatisticsViewer*>(slot.window());
}
