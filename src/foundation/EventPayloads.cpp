/*
 * Does the copying and reading behind the payload classes. Raw buffers handed to a constructor are
 * duplicated into the object, gadget records are decoded from that copy on request, and a log
 * record gets its name pointers redirected to strings the object owns, on construction and on
 * later copies.
 */
#include "EventPayloads.h"

#include <cstring>

#include "LocaleText.h"
#include "Translation.h"

namespace {

std::vector<uint8_t> copyBuffer(const uint8_t* data, int64_t size) {
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace

// Widening both factors to signed 64 bits keeps the product in range: 20,000,000 records make
// 2,600,000,000 bytes, more than a signed 32-bit number holds, and a count of -1 gives -130, which
// copyBuffer turns into an empty buffer.
AvailableGadgetsPayload::AvailableGadgetsPayload(uint16_t connectionId, uint32_t address, int32_t count,
                                                 const uint8_t* targets)
    : connectionId(connectionId),
      address(address),
      targets(copyBuffer(targets, static_cast<int64_t>(count) * static_cast<int64_t>(kRecordSize))) {}

uint16_t AvailableGadgetsPayload::targetConnectionId(int32_t index) const {
    if (index < 0 || index >= count()) return 0;
    const uint8_t* record = targets.data() + static_cast<std::size_t>(index) * kRecordSize;
    // Low byte first: 0x34, 0x12 reads as 0x1234, whatever the machine's byte order.
    return static_cast<uint16_t>(record[0] | (record[1] << 8));
}

wxString AvailableGadgetsPayload::targetName(int32_t index) const {
    if (index < 0 || index >= count()) return wxString();
    const char* name = reinterpret_cast<const char*>(targets.data() + static_cast<std::size_t>(index) * kRecordSize + 2);
    // The name need not be terminated inside its field.
    return textFromLocale({name, strnlen(name, kNameSize)});
}

wxString BindAckEvent::reasonIn(const wxString& language) const {
    // Translates before filling, since the places to fill are those of the translated text.
    return fillPlaces(LanguageTable::compiledIn().translate(reason, language), reasonValues);
}

StartServerAdminPayload::StartServerAdminPayload(const uint8_t* data, int32_t size, uint32_t connectionId,
                                                 const wxString& serverName)
    : data(copyBuffer(data, size)), connectionId(connectionId), serverName(serverName) {}

EncryptedRequest::EncryptedRequest(const uint8_t* data, int32_t size, uint32_t connectionId)
    : data(copyBuffer(data, size)), connectionId(connectionId) {}

RemoteExecResponse::RemoteExecResponse(const uint8_t* data, int32_t size, uint32_t connectionId)
    : data(copyBuffer(data, size)), connectionId(connectionId) {}

LogItemEvent::LogItemEvent(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info)
    : level(level), message(message) {
    takeInfo(info);
}

// Leaves info to takeInfo, because a plain member copy would keep name pointers into the other
// object's strings.
LogItemEvent::LogItemEvent(const LogItemEvent& other) : wxObject(other), level(other.level), message(other.message) {
    takeInfo(other.info);
}

LogItemEvent& LogItemEvent::operator=(const LogItemEvent& other) {
    if (this != &other) {
        level = other.level;
        message = other.message;
        takeInfo(other.info);
    }
    return *this;
}

void LogItemEvent::takeInfo(const wxLogRecordInfo& source) {
    info = source;  // copies the extra values deeply
    filename_ = source.filename ? source.filename : "";
    func_ = source.func ? source.func : "";
    component_ = source.component ? source.component : "";
    // Set only after the strings have their final content, as assigning to a std::string can move
    // its characters. A null name stays null rather than becoming empty.
    info.filename = source.filename ? filename_.c_str() : nullptr;
    info.func = source.func ? func_.c_str() : nullptr;
    info.component = source.component ? component_.c_str() : nullptr;
}
