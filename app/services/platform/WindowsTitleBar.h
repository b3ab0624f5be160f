#pragma once

#include <QtGlobal>

namespace nv {

// Windows: follows the user's app theme ("AppsUseLightTheme") with the title bar's dark mode. Elsewhere
// the desktop decides and this does nothing.
void applyWindowsTitleBarTheme(quintptr nativeWindow);

} // namespace nv
