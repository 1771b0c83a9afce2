/*
 * Classifies one code point by GLib's general category, then, for the rest, by two joiners and a
 * non-zero combining class.
 */
#include "TextClusters.h"

#include <glib.h>

namespace textclusters {

bool joinsThePrevious(char32_t c) {
    const gunichar u = c;
    switch (g_unichar_type(u)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
            return true;
        default:
            return u == 0x200C || u == 0x200D || g_unichar_combining_class(u) != 0;
    }
}

}  // namespace textclusters
