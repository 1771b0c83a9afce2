#include "PageWindow.h"

#include <algorithm>

namespace admin {

Extent pageWindowSize(Extent laidOut, Extent content, int titleBarWidth, Extent workArea) {
    Extent size{std::max({laidOut.width, content.width, titleBarWidth, 0}),
                std::max({laidOut.height, content.height, 0})};
    if (workArea.width > 0) size.width = std::min(size.width, workArea.width);
    if (workArea.height > 0) size.height = std::min(size.height, workArea.height);
    return size;
}

}  // namespace admin
