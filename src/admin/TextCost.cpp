#include "TextCost.h"

#include <glib.h>

#include <algorithm>

#include "TextClusters.h"

namespace admin {

namespace {

// The marks that set a writing direction of their own: each starts a run.
bool isDirectionControl(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isRightToLeft(GUnicodeScript script) {
    switch (script) {
        case G_UNICODE_SCRIPT_ARABIC:
        case G_UNICODE_SCRIPT_HEBREW:
        case G_UNICODE_SCRIPT_SYRIAC:
        case G_UNICODE_SCRIPT_THAANA:
        case G_UNICODE_SCRIPT_NKO:
        case G_UNICODE_SCRIPT_SAMARITAN:
        case G_UNICODE_SCRIPT_MANDAIC:
        case G_UNICODE_SCRIPT_ADLAM:
        case G_UNICODE_SCRIPT_HANIFI_ROHINGYA:
        case G_UNICODE_SCRIPT_MENDE_KIKAKUI:
        case G_UNICODE_SCRIPT_OLD_SOUTH_ARABIAN:
        case G_UNICODE_SCRIPT_OLD_NORTH_ARABIAN:
        case G_UNICODE_SCRIPT_IMPERIAL_ARAMAIC:
        case G_UNICODE_SCRIPT_PHOENICIAN:
        case G_UNICODE_SCRIPT_KHAROSHTHI:
        case G_UNICODE_SCRIPT_AVESTAN:
        case G_UNICODE_SCRIPT_NABATAEAN:
        case G_UNICODE_SCRIPT_PALMYRENE:
        case G_UNICODE_SCRIPT_HATRAN:
        case G_UNICODE_SCRIPT_LYDIAN:
        case G_UNICODE_SCRIPT_OLD_HUNGARIAN:
        case G_UNICODE_SCRIPT_OLD_SOGDIAN:
        case G_UNICODE_SCRIPT_SOGDIAN:
        case G_UNICODE_SCRIPT_YEZIDI:
        case G_UNICODE_SCRIPT_CHORASMIAN:
        case G_UNICODE_SCRIPT_ELYMAIC:
        case G_UNICODE_SCRIPT_OLD_UYGHUR:
        case G_UNICODE_SCRIPT_MANICHAEAN:
        case G_UNICODE_SCRIPT_PSALTER_PAHLAVI:
        case G_UNICODE_SCRIPT_INSCRIPTIONAL_PAHLAVI:
        case G_UNICODE_SCRIPT_INSCRIPTIONAL_PARTHIAN:
        case G_UNICODE_SCRIPT_CYPRIOT:
        case G_UNICODE_SCRIPT_MEROITIC_CURSIVE:
        case G_UNICODE_SCRIPT_MEROITIC_HIEROGLYPHS:
            return true;
        default:
            return false;
    }
}

bool isNumber(gunichar c) {
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER;
}

// What a character contributes to the runs of its text: nothing (blanks,
// punctuation, symbols, marks follow what is around them), a number, or a
// letter of a script. Chinese and Japanese text mixes its scripts in every
// sentence and shapes them with the same fonts: they count as one.
enum class RunKind { None, Number, Letter };
struct RunOf {
    RunKind kind = RunKind::None;
    GUnicodeScript script = G_UNICODE_SCRIPT_COMMON;
};

RunOf runOf(gunichar c) {
    if (isNumber(c)) return {RunKind::Number, G_UNICODE_SCRIPT_COMMON};
    if (!g_unichar_isalpha(c)) return {};
    GUnicodeScript script = g_unichar_get_script(c);
    switch (script) {
        case G_UNICODE_SCRIPT_COMMON:
        case G_UNICODE_SCRIPT_INHERITED:
        case G_UNICODE_SCRIPT_UNKNOWN:
        case G_UNICODE_SCRIPT_INVALID_CODE:
            return {};
        case G_UNICODE_SCRIPT_HIRAGANA:
        case G_UNICODE_SCRIPT_KATAKANA:
        case G_UNICODE_SCRIPT_BOPOMOFO:
        case G_UNICODE_SCRIPT_HANGUL:
            script = G_UNICODE_SCRIPT_HAN;
            break;
        default:
            break;
    }
    return {RunKind::Letter, script};
}

// A new run starts between letters of two scripts, and between a number and
// a letter written right to left (the number runs left to right within it).
bool startsRun(const RunOf& before, const RunOf& now) {
    if (before.kind == RunKind::None || now.kind == RunKind::None) return false;
    if (before.kind == RunKind::Letter && now.kind == RunKind::Letter) return before.script != now.script;
    if (before.kind == RunKind::Number && now.kind == RunKind::Number) return false;
    const RunOf& letter = before.kind == RunKind::Letter ? before : now;
    return isRightToLeft(letter.script);
}

}  // namespace

TextCost textCost(const wxString& text) {
    TextCost cost;
    size_t marks = 0;
    RunOf last;
    for (const wxUniChar u : text) {
        const gunichar c = u.GetValue();
        ++cost.characters;
        if (textclusters::joinsThePrevious(c)) {
            cost.longestMarkRun = std::max(cost.longestMarkRun, ++marks);
            continue;
        }
        marks = 0;
        if (isDirectionControl(c)) {
            ++cost.changes;
            continue;
        }
        const RunOf now = runOf(c);
        if (now.kind == RunKind::None) continue;
        cost.changes += startsRun(last, now);
        last = now;
    }
    return cost;
}

std::string markRunRefusal(const TextCost& cost) {
    if (cost.longestMarkRun <= TextCost::kMostMarksInARow) return std::string();
    return std::to_string(cost.longestMarkRun) + " combining marks in a row, more than the " +
           std::to_string(TextCost::kMostMarksInARow) + " a text may have";
}

}  // namespace admin
