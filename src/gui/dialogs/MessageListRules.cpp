#include "MessageListRules.h"

#include <wx/defs.h>


namespace messagelist {

Icon iconFor(int64_t style) {
    if (style & wxICON_ERROR) return ErrorIcon;
    if (style & wxICON_EXCLAMATION) return WarningIcon;
    return InformationIcon;
}

bool goesToLog(bool serviceMode, const wxString& logTarget) { return serviceMode || !logTarget.empty(); }

}  // namespace messagelist
