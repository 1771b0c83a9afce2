#pragma once
// Texts outside ASCII as a server sends them (UTF-8), for the tests of how
// the client reads them under each locale, and the server messages that
// carry them.

#include <cstdint>
#include <string>

#include "SimFrame.h"

namespace servertextsamples {

inline const std::string kGerman =
    "Der Server wird in f\xC3\xBCnf Minuten neu gestartet. Bitte speichern Sie Ihre Arbeit.";
inline const std::string kHebrew =
    "\xD7\x94\xD7\xA9\xD7\xA8\xD7\xAA \xD7\x99\xD7\x95\xD7\xA4\xD7\xA2\xD7\x9C \xD7\x9E\xD7\x97\xD7\x93\xD7\xA9 "
    "\xD7\x91\xD7\xA2\xD7\x95\xD7\x93 \xD7\x97\xD7\x9E\xD7\xA9 \xD7\x93\xD7\xA7\xD7\x95\xD7\xAA";
// Hebrew, Latin and digits in one line: right-to-left around left-to-right runs.
inline const std::string kMixed =
    "\xD7\xA2\xD7\x93\xD7\x9B\xD7\x95\xD7\x9F Server-X 2.5 \xD7\x91\xD7\xA2\xD7\x95\xD7\x93 10 "
    "\xD7\x93\xD7\xA7\xD7\x95\xD7\xAA";
inline const std::string kChinese =
    "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xB0\x86\xE5\x9C\xA8\xE4\xBA\x94\xE5\x88\x86\xE9\x92\x9F\xE5\x90\x8E"
    "\xE9\x87\x8D\xE5\x90\xAF";
// U+FFFD in UTF-8: how the client shows a byte that no reading takes.
inline const std::string kUnreadByte = "\xEF\xBF\xBD";

// ServerMessage: 32 bytes the client does not read, then the text and a zero.
inline sim::SimMessage serverMessage(const std::string& text) {
    sim::SimMessage m = sim::SimMessage::make(45, static_cast<uint32_t>(32 + text.size() + 1));
    m.putText(65, text.size(), text);
    return m;
}

// ServerNotice: the text (a translation key) and a zero.
inline sim::SimMessage serverNotice(const std::string& text) {
    sim::SimMessage m = sim::SimMessage::make(24, static_cast<uint32_t>(text.size() + 1));
    m.putText(33, text.size(), text);
    return m;
}

}  // namespace servertextsamples
