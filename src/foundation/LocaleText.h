#pragma once
// Texts that come from outside: what peers send, in UTF-8 or in the system's
// multibyte encoding (the character encoding of the user's locale, which the
// program takes from its environment as it starts), and what the kernel and
// the user's settings hand over. None is dropped whole for a byte no
// encoding can read, and none goes out empty for a character the locale
// cannot write.
//
//   wxString message = textFromLocale(bytes);        // a server's message
//   wxString serial = nameFromLocale(bytes);         // a server's serial
//   std::string command = localeBytes(hookCommand);  // for the shell

#include <wx/string.h>

#include <locale.h>

#include <mutex>
#include <string>
#include <string_view>

// Takes the character encoding (LC_CTYPE alone) of the locale the environment
// names (LC_ALL, LC_CTYPE, LANG), before any other thread runs and before any
// text is converted. Numbers, messages, times and sorting stay those of the C
// locale, so nothing that reads or writes a number changes. Where the
// environment names a locale that is not installed, the C locale stays, and
// the readers below still read UTF-8. The name of the encoding taken.
std::string takeLocaleEncodingFromEnvironment();

// The text of `bytes` a peer sent (a server, a device on it, a rendezvous
// peer, an answer to the finder): every such text is read here. Text that is
// strict UTF-8 is read as UTF-8: beyond ASCII, an 8-bit text is almost never
// valid UTF-8 as well, while every UTF-8 text reads as something in an 8-bit
// encoding. Else it is read in the locale's encoding where that is not UTF-8
// and reads every byte; else in whichever of the two reads more of it (UTF-8
// when they read as much), each byte that reading cannot take shown as
// U+FFFD, the replacement character (one for each such byte). Never empty
// for bytes that are not.
wxString textFromLocale(std::string_view bytes);

// The same reading for a text that tells one server or device from another
// (a server's name, serial, host name and interface name; a device's serial):
// each U+FFFD is followed by the variation selector of the byte it stands for
// (byte b: selector b + 1, U+FE00 to U+FE0F and U+E0100 to U+E01EF), which
// shows nothing. Two names that differ only in bytes no reading takes stay
// two names: in settings keys and in the requests meant for one server's
// serial. (A name typed into a command compares without them, as they show
// nothing: such names name both servers there, and so neither.)
wxString nameFromLocale(std::string_view bytes);

// The text of `bytes` that a library handed over in UTF-8: as UTF-8, each
// byte that is no part of strict UTF-8 shown as U+FFFD.
wxString textFromUtf8Marked(std::string_view bytes);

// The bytes of `text` in the locale's encoding; where the locale cannot
// write one of its characters, the whole text in UTF-8 (a code point UTF-8
// cannot carry, a lone surrogate, as U+FFFD). Never empty for a text that
// is not.
std::string localeBytes(const wxString& text);

// While it lives, the thread that made it works in the C locale's terms
// (character classes, case mapping, multibyte encoding), whatever the
// process took from the environment; the thread's own locale comes back
// after.
class CLocaleForThisThread {
public:
    CLocaleForThisThread();
    ~CLocaleForThisThread();
    CLocaleForThisThread(const CLocaleForThisThread&) = delete;
    CLocaleForThisThread& operator=(const CLocaleForThisThread&) = delete;

private:
    locale_t previous;
};

// A mutex whose holder works in the C locale's terms (CLocaleForThisThread)
// for as long as it holds it: for the configuration file, whose reading
// trims blanks around values, quotes them and compares entry names by the C
// library's character classes and case mapping, so that a file reads and is
// written as it always was, whatever locale the user's environment names.
class CLocaleMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex;
    locale_t previous = nullptr;
};
