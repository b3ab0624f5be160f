#pragma once

#include "main/CommandLine.h"

#include <QColor>
#include <QSize>
#include <QString>

namespace nv {

// How the window looks for a mode, applied in this order once it exists.
struct WindowOptions
{
    QSize size;
    bool centred = true;
    QSize minimumSize;
    QColor background;
    bool skipTaskbar = false;
    QString title;
};

WindowOptions windowOptionsFor(AppMode mode);

} // namespace nv
