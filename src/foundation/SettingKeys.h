#pragma once
// The keys made per server or device: one builder per family of Settings.def
// (auto-use, show hubs, hooks, KVM mouse mode, remembered video format) and
// the hot-key entries' serial field, and the way a text that comes from a
// server (a server name, serial or interface name) becomes part of a key.
//
// A server chooses its own name and serial. Put into a key path as they are,
// "/" and ".." would move the key out of its group (into "/General", say),
// "," would split the comma-separated lists some settings hold, and a "."
// would make one key of two: port 1 of server "S" ("S.1") would be the
// server-wide key of a server whose serial is "S.1". So every such text goes
// through escapeKeyPart here, and only here, and the "." between a key's
// parts are the builders' own.
//
// The configuration file has rules of its own for entry names: letter case
// does not count ("abc" and "ABC" name one entry), blanks at either end are
// gone after a reload, a name may not start with "!" and may not be empty.
// Keys of different texts must stay apart under those rules too, so the
// escaping covers them, and the file functions at the end of this header
// read and write a family's key only under its exact spelling.

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

class wxConfigBase;

#include "Settings.h"

namespace settings {

// A kicked device that shows up free is asked for again after this long.
inline constexpr int kKickedRetrySec = 3;
// An auto-used device let go within this long after its attach (the kernel
// side dropped it at once) is asked for again after a longer wait each time,
// up to the longest wait.
inline constexpr int64_t kSteadyHoldMs = 10'000;
inline constexpr int kLongestAutoReuseWaitSec = 300;

// The auto-use switch values.
inline constexpr const char* kOn = "1";
inline constexpr const char* kOff = "0";

// A text made safe as one part of a key path. "%XX" stands for a byte (two
// uppercase hex digits): "%", "/", ",", ".", control characters, a blank at
// either end and a "!" at the start become one, and a character beyond
// ASCII its UTF-8 bytes. Letter case: a part that holds a lower-case letter
// starts with "%l" and has its upper-case letters as "%XX" ("abc" is
// "%labc", "Abc" "%l%41bc", "ABC" stays "ABC", "a.B" "%la%2E%42"). The
// empty text is "%_". Upper-case serials and names without a ".", the usual
// case, stay exactly as they are. Different texts never give parts that the
// file takes for the same name, and no part holds a ".".
wxString escapeKeyPart(const wxString& text);

// The same text escaped as the first versions did ("%", "/", ",", runs of
// "." and control characters only): the form of the names inside a list
// value (settings keep a value's letter case and blanks), and of keys
// written before the file's own rules were taken into account.
wxString escapeListPart(const wxString& text);

// --- the server key ---
//
// The per-server keys (auto-use, hooks, saved passwords) start from a server
// key: the server's name or serial, and "|" and the interface name the
// server reported when keys are qualified by the interface. Both are the
// server's own texts and either may hold a "|": a server whose serial is
// "VICTIM|eth0" and that names no interface is not server "VICTIM" on
// "eth0". So each part has its "%" and "|" as "%25" and "%7C" before the
// join, and the builders below write a part's own "|" as "%7C" in the key,
// everything else as it always was: a server whose texts hold no "|" keeps
// the keys it had. Earlier versions kept a part's "|" as it was: an entry of
// theirs with a "|" is the key whose "|" is the join (the client's own
// counts over one a server put in its text), never a key with a "%7C".
wxString serverKey(const wxString& text, const wxString& interfaceName);
// A server key as one part of a comma-separated list, in the form of
// escapeListPart (the saved passwords' names), a part's own "|" as "%7C".
wxString serverListPart(const wxString& serverKey);

// --- auto-use (family AutoUse; the switch of every device is AutoUseAll) ---

// An auto-use switch: on when its text is exactly "1".
using AutoUseKey = Key<Type::Text>;

// The five auto-use keys of one device. `serverKey` is a server key as
// serverKey made it (LocalApplication::getServerKey); it is escaped here.
// The server-wide key is never one the file takes for "/AutoShare/All".
struct AutoUseKeys {
    AutoUseKeys(const wxString& serverKey, uint16_t idProduct, uint16_t idVendor, uint32_t address);

    AutoUseKey all;         // every device of every server
    AutoUseKey server;      // every device of this server
    AutoUseKey devicePort;  // this model on this port
    AutoUseKey device;      // this model on any port of this server
    AutoUseKey port;        // whatever sits on this port
};

// The server-wide key alone.
AutoUseKey autoUseServerKey(const wxString& serverKey);
// The switch of every device (AutoUseAll) as the auto-use code reads and
// flips it: as text, like the others, so that only "1" is on there, where
// the menus and reports read the setting as a switch ("true" too).
AutoUseKey autoUseAllKey();
// The group that holds every auto-use key (cleared as a whole).
wxString autoUseGroup();

// A switch is on when its text is exactly "1".
inline bool isOn(const wxString& value) { return value == kOn; }

// --- the other families ---

// Family ShowHubs: "<stem>.<server serial>".
Key<Type::Bool> showHubsKey(const wxString& serverSerial);

// Family Hooks: the key of a hook definition named `hook` ("onClientBeforeBind"
// and the like, with whatever follows it), and the three keys of a device's
// hooks at one moment, most specific first: vendor, product, address and
// server; vendor and product; server. Ids as four lowercase hex digits.
// `serverKey` is a server key as serverKey made it, escaped here, "=" too,
// since a hook definition is "key=command".
wxString hookKey(const wxString& hook);
std::vector<wxString> hookKeys(const wxString& hook, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                               const wxString& serverKey);
// A server key as the last part of a hook key.
wxString hookServerPart(const wxString& serverKey);
// How every hook name starts, in any letter case ("onClientBeforeBind").
inline constexpr const char* kHookNamePrefix = "ONCLIENT";

// Family KVMMouseMode: "<stem>.<server serial>.<adapter serial>".
Key<Type::Int> mouseModeKey(const wxString& serverSerial, const wxString& adapterSerial);

// Family KVMVideoFormat: "<stem>.<server serial>.<device serial>".
Key<Type::Text> videoFormatKey(const wxString& serverSerial, const wxString& deviceSerial);

// The KVM viewer's families: KVMJiggle, KVMAudioMode and KVMLockAspectRatio
// are "<stem>.<server serial>.<device serial>"; the window's geometry
// (KVMFrameWidth, KVMFrameHeight, KVMFrameX, KVMFrameY) "<stem>.<device serial>".
Key<Type::Bool> jiggleKey(const wxString& serverSerial, const wxString& adapterSerial);
Key<Type::Int> audioModeKey(const wxString& serverSerial, const wxString& deviceSerial);
Key<Type::Bool> aspectRatioKey(const wxString& serverSerial, const wxString& deviceSerial);
Key<Type::Int> frameWidthKey(const wxString& deviceSerial);
Key<Type::Int> frameHeightKey(const wxString& deviceSerial);
Key<Type::Int> frameXKey(const wxString& deviceSerial);
Key<Type::Int> frameYKey(const wxString& deviceSerial);

// --- family keys in the configuration file ---
//
// A key a builder above made names the entry spelt exactly as it: an entry
// the file takes for the same name but spelt otherwise belongs to another
// text. Keys earlier versions wrote are read, spelt exactly, until the key is
// written in its new form: the first versions' (escapeListPart's parts), and
// the next ones' (escapeKeyPart's, but a "." of a text kept as it was unless
// next to another, and letter case marked per stretch between two ".").
// Both kept a text's ".", so an entry of theirs may read as more than one
// key ("S.1": port 1 of server "S", or server "S.1"): it is only the key
// with the most numbers the builders wrote (port 1 of "S"), as a "." the
// builder wrote counts over one a server may have put in its text, and
// nobody's where two keys have as many ("A.B.C" of the two-text families).
// An entry the file takes for a setting of the table beside the keys
// ("/AutoShare/All", which the first versions wrote for a server "All" as
// well) is that setting's alone, and a key with a part's own "|" has no
// earlier forms (see serverKey).

// The key belongs to a family of Settings.def (not a single setting such as
// "/AutoShare/All").
bool isFamilyKey(const wxString& key);
// The entries earlier versions wrote that family key `key` reads, newest
// form first: the next versions' form, then the first versions' (every
// escape those did not make read back as its character, "%l" and "%_"
// dropped), each only when it differs from the key and reads as this key
// alone (above). None when the key has no escapes.
std::vector<wxString> earlierFormsOf(const wxString& key);

// The entry a read of family key `key` finds: the key itself or one of its
// earlier forms, spelt exactly; nothing when none is there.
std::optional<wxString> familyEntry(wxConfigBase& config, const wxString& key);
// Before family key `key` is written: an entry spelt otherwise that the file
// takes for `key` (an earlier key of a text differing only in letter case)
// moves to that text's own form, so the write takes nothing from it. Where
// no text of that spelling could have made it (typed by hand in another
// case), the write goes to that entry, as the file has it.
void makeRoomForFamilyKey(wxConfigBase& config, const wxString& key);
// After family key `key` was written: its earlier forms go.
void dropEarlierForms(wxConfigBase& config, const wxString& key);
// Deletes family key `key` and its earlier forms, spelt exactly; true when
// there was something to delete.
bool deleteFamilyKey(wxConfigBase& config, const wxString& key);

// HotKeys holds entries of five ","-joined fields, one of them a server
// serial: written with "%" and "," as "%25" and "%2C" (other serials as they
// are), so a serial cannot shift the fields after it, and read back whole.
wxString hotKeySerialField(const wxString& serverSerial);
wxString serialOfHotKeyField(const wxString& field);

}  // namespace settings
