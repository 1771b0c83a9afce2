/*
 * Turns the compiled-in byte arrays into text for the rest of the program. A request by name goes
 * first through the table of served names, which fixes the decoding, and then through a linear
 * search of the raw table for the bytes. Raw access and the two KVM getters skip the served table,
 * so they also reach files that it does not list. A name that is not found ends as an empty
 * result, not an error.
 */
#include "EmbeddedFiles.h"

#include <wx/strconv.h>


#include "EmbeddedData.h"

namespace {

// OneCharPerByte keeps binary content intact: the byte 0x89 that opens a PNG becomes U+0089,
// whereas UTF-8 decoding would reject it.
enum class Decoding { Utf8, OneCharPerByte };

struct ServedFile {
    const char* name;
    Decoding decoding;
};

// The served names and how each is decoded. The window layouts come with the
// windows that use them; until their files exist they are served empty.
constexpr ServedFile servedFiles[] = {
    {"UserInterface.xrc", Decoding::Utf8},
    {"language.txt", Decoding::Utf8},
    {"ServerAdmin_language.txt", Decoding::Utf8},
    {"license.txt", Decoding::Utf8},
    {"usb.png", Decoding::OneCharPerByte},
    {"usb_vert1.png", Decoding::OneCharPerByte},
    {"usb_vert2.png", Decoding::OneCharPerByte},
    {"usb_vert3.png", Decoding::OneCharPerByte},
    {"bullet_red.svg", Decoding::OneCharPerByte},
    {"bullet_orange.svg", Decoding::OneCharPerByte},
    {"bullet_green.svg", Decoding::OneCharPerByte},
    {"lock_yellow.svg", Decoding::OneCharPerByte},
    {"star.svg", Decoding::OneCharPerByte},
    {"webcam.svg", Decoding::OneCharPerByte},
    {"iphone.svg", Decoding::OneCharPerByte},
    {"mass_storage.svg", Decoding::OneCharPerByte},
    {"printer.svg", Decoding::OneCharPerByte},
    {"bluetooth.svg", Decoding::OneCharPerByte},
    {"keyboard.svg", Decoding::OneCharPerByte},
    {"mouse.svg", Decoding::OneCharPerByte},
    {"connect.svg", Decoding::OneCharPerByte},
    {"audio.svg", Decoding::OneCharPerByte},
    {"monitor_link.svg", Decoding::OneCharPerByte},
    {"smartcard.svg", Decoding::OneCharPerByte},
    {"sign-error-icon.svg", Decoding::OneCharPerByte},
    {"sign-warning-icon.svg", Decoding::OneCharPerByte},
    {"sign-info-icon.svg", Decoding::OneCharPerByte},
    {"serial.svg", Decoding::OneCharPerByte},
    {"wheel.svg", Decoding::OneCharPerByte},
    {"ilok.svg", Decoding::OneCharPerByte},
    {"kvm_display.svg", Decoding::OneCharPerByte},
    {"kvm_key_mouse.svg", Decoding::OneCharPerByte},
    {"kvm_atx.svg", Decoding::OneCharPerByte},
    {"kvm_atx_red.svg", Decoding::OneCharPerByte},
    {"kvm_atx_green.svg", Decoding::OneCharPerByte},
    {"hub.svg", Decoding::OneCharPerByte},
};

const embedded_data::RawFile* findRaw(std::string_view name) {
    // Bounded by the count, so the closing all-null entry is never reached; comparing a
    // string_view with its null name would be undefined.
    for (std::size_t i = 0; i < embedded_data::rawFileCount; ++i) {
        const embedded_data::RawFile& file = embedded_data::rawFiles[i];
        if (name == file.name) return &file;
    }
    return nullptr;
}

wxString utf8Resource(std::string_view name) {
    std::string_view bytes = getEmbeddedBytes(name);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

}  // namespace

wxString embeddedBytesToString(const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return wxString();
    // The explicit length carries the text past NUL bytes, which are common in PNG data.
    return wxString(reinterpret_cast<const char*>(bytes), wxConvISO8859_1, length);
}

// The view points straight into the compiled-in array without copying; its size leaves out the
// extra zero byte that follows the data.
std::string_view getEmbeddedBytes(std::string_view name) {
    const embedded_data::RawFile* file = findRaw(name);
    if (file == nullptr) return {};
    return {reinterpret_cast<const char*>(file->bytes), file->size};
}

wxString getEmbeddedFile(const wxString& name) {
    for (const ServedFile& served : servedFiles) {
        if (name != served.name) continue;
        const embedded_data::RawFile* file = findRaw(served.name);
        // A listed name may have no raw entry, so this check must come before the file is
        // dereferenced.
        if (file == nullptr) return wxString();
        if (served.decoding == Decoding::Utf8)
            return wxString::FromUTF8(reinterpret_cast<const char*>(file->bytes), file->size);
        return embeddedBytesToString(file->bytes, file->size);
    }
    return wxString();
}

const std::vector<wxString>& servedEmbeddedFileNames() {
    // Built once, on the first call; C++ makes that initialisation thread-safe, and later calls
    // share the same vector.
    static const std::vector<wxString> names = [] {
        std::vector<wxString> list;
        for (const ServedFile& served : servedFiles) list.emplace_back(served.name);
        return list;
    }();
    return names;
}

// This name is not in servedFiles, so getEmbeddedFile would return an empty text for it.
wxString getKVMSettingsLayout() { return utf8Resource("KVMIPUserInterface.xrc"); }

wxString getKVMLanguageBlock() { return utf8Resource("KVMIP_language.txt"); }
