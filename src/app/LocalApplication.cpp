#include "LocalApplication.h"

#include <wx/log.h>

#include <csignal>

#include "BlockingRequests.h"

int exitStatus = 0;

LocalApplication::LocalApplication(wxEvtHandler* owner) : owner(owner) {
    bus::attach(owner);
    std::signal(SIGPIPE, SIG_IGN);
    // Bound first so that it runs last; nothing else answers this id.
    bindings.bind(EventId::GetPassword, &LocalApplication::handleGetPassword, this);
}

LocalApplication::~LocalApplication() {
    bindings.unbindAll();
    bus::detach();
}

bool LocalApplication::OnInitImpl(const std::function<bool()>& toolkitOnInit) {
    if (!toolkitOnInit()) return false;
    // The rest of the start-up is not there yet: nothing to run.
    return false;
}

void LocalApplication::OnFatalExceptionImpl() {}

bool LocalApplication::OnCmdLineParsedImpl(wxCmdLineParser& parser) {
    parsedCmdLine = &parser;
    wxString value;
    language = parser.Found("q", &value) ? value.Upper() : wxString();
    configPath = parser.Found("c", &value) ? value : wxString();
    controlCommand = parser.Found("t", &value) ? value : wxString();
    redirectPath = parser.Found("r", &value) ? value : wxString();
    adminMode = parser.Found("a");
    preferIPv6 = parser.Found("p");
    if (parser.Found("e")) autoFindEnabled = false;
    startMinimized = parser.Found("g");
    daemonMode = parser.Found("n");
    if (parser.Found("l", &value))
        logTarget = value;
    else
        logTarget = daemonMode ? "OSEventLog" : "";
    traceMessages = parser.Found("m");
    return true;
}

bool LocalApplication::configWriteString(const wxString& key, const wxString& value) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    if (!config) return false;
    bool ok = config->Write(key, value);
    config->Flush();
    return ok;
}

bool LocalApplication::configWriteBool(const wxString& key, bool value) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    if (!config) return false;
    bool ok = config->Write(key, value);
    config->Flush();
    return ok;
}

bool LocalApplication::configWriteInt(const wxString& key, int value, bool flush) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    if (!config) return false;
    bool ok = config->Write(key, value);
    if (flush) config->Flush();
    return ok;
}

bool LocalApplication::configReadString(const wxString& key, wxString* out) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    return config && config->Read(key, out);
}

bool LocalApplication::configReadString(const wxString& key, wxString* out, const wxString& defaultValue) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    if (!config) {
        *out = defaultValue;
        return false;
    }
    return config->Read(key, out, defaultValue);
}

wxString LocalApplication::configReadString(const wxString& key, const wxString& defaultValue) {
    wxString out;
    configReadString(key, &out, defaultValue);
    return out;
}

bool LocalApplication::configReadLong(const wxString& key, long* out, long defaultValue) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    if (!config) {
        *out = defaultValue;
        return false;
    }
    return config->Read(key, out, defaultValue);
}

long LocalApplication::configReadLong(const wxString& key, long defaultValue) {
    long out = defaultValue;
    configReadLong(key, &out, defaultValue);
    return out;
}

int LocalApplication::configReadInt(const wxString& key, int defaultValue) {
    return static_cast<int>(configReadLong(key, defaultValue));
}

bool LocalApplication::configReadBool(const wxString& key, bool defaultValue) {
    std::lock_guard<std::recursive_mutex> lock(configMutex);
    bool out = defaultValue;
    if (config) config->Read(key, &out, defaultValue);
    return out;
}

wxString LocalApplication::getConnectionIPAsString(uint16_t) { return wxString(); }
wxString LocalApplication::getSSLPeerInfoString(uint16_t) { return wxString(); }
wxString LocalApplication::getLogPath() { return logTarget; }

bool LocalApplication::hasCmdLineArg(const wxString& optionName) {
    return parsedCmdLine && parsedCmdLine->Found(optionName);
}

void LocalApplication::handleGetPassword(wxThreadEvent& event) {
    auto request = bus::payloadIf<GetPasswordPayload>(event);
    if (!request) return;
    wxString answer;
    // A daemon has nobody to ask: it answers at once with no password, as a
    // cancelled dialog would, so the transport thread never waits for nothing.
    if (daemonMode || !askKeyPasswordInWindow(request->prompt, &answer)) {
        wxLogMessage("No one can be asked for the SSL certificate password here; answering with none");
        answer.clear();
    }
    request->answerWith(answer);
}
