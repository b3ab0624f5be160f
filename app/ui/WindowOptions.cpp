#include "WindowOptions.h"

namespace nv {

WindowOptions windowOptionsFor(AppMode mode)
{
    WindowOptions options;
    // The page colour rather than transparent: without a compositor a transparent window shows black
    // until the first frame.
    options.background = QColor(0x09, 0x0D, 0x16);
    if (mode == AppMode::Viewer) {
        options.size = QSize(1024, 720);
        options.minimumSize = QSize(600, 450);
        options.title = QStringLiteral("Norvale Photo Viewer");
    } else {
        options.size = QSize(1280, 820);
        options.minimumSize = QSize(960, 640);
        options.title = QString::fromUtf8("Norvale Desktop — Studio & LAN Sync");
    }
    return options;
}

} // namespace nv
