// Client hooks as the application core uses them: which of a device's hook
// settings apply at a moment, the thread they run on, and the settings entry
// event that defines or removes them.

#include <wx/log.h>

#include "LocalApplication.h"
#include "SettingKeys.h"

namespace {

constexpr const char* kRemoveValue = "REMOVE";

}  // namespace

hooks::Runner& LocalApplication::hookRunner() {
    if (!hooksThread) hooksThread = std::make_unique<hooks::Runner>(hookTimeLimit);
    return *hooksThread;
}

void LocalApplication::runHooks(hooks::Commands commands, std::function<void()> then) {
    if (commands.empty() && !hooksThread) {
        if (then) then();
        return;
    }
    hooks::Runner& runner = hookRunner();
    runner.setLimit(hookTimeLimit);
    runner.run(std::move(commands), std::move(then));
}

hooks::Commands LocalApplication::findHookCommands(hooks::Moment moment, const DeviceEvent& device,
                                                   const wxString& serverKey) {
    hooks::Commands found;
    // Before a bind every hook of the device runs, the most specific first;
    // at the other moments the most specific one stands alone.
    const bool all = moment == hooks::Moment::BeforeBind;
    for (const wxString& key : hooks::keysFor(moment, device.idVendor, device.idProduct, device.address, serverKey)) {
        const std::optional<wxString> command = settings::readIfSet(this, settings::Key(settings::Hooks, key));
        if (!command) continue;
        found.push_back(hooks::Command{key, *command});
        if (!all) break;
    }
    return found;
}

void LocalApplication::handleSetConfigEntry(wxThreadEvent& event) {
    const auto entry = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!entry) return;
    const wxString text = entry->string;
    const int equals = text.Find('=');
    if (equals == wxNOT_FOUND) return;
    wxString key = text.Left(equals);
    const wxString value = text.Mid(equals + 1);
    if (key.Upper().StartsWith(settings::kHookNamePrefix)) {
        // A hook name stays inside the hook group.
        if (key.Contains("/")) {
            wxLogError("Refused the hook setting '%s': a hook name holds no '/'", key);
            return;
        }
        key = settings::hookKey(key);
    }
    if (value == kRemoveValue) {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        if (!config) return;
        // Written out at once, so that the removal also survives an end of
        // session that skips the orderly shutdown.
        // A key made per server or device goes only spelt exactly, as it is read.
        const bool deleted =
            settings::isFamilyKey(key) ? settings::deleteFamilyKey(*config, key) : config->DeleteEntry(key, true);
        if (deleted) flushConfigLocked();
        return;
    }
    settings::writeByKey(this, key, settings::Type::Text, value, true);
}
