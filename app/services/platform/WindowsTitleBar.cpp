/*
 * Reads the user's light-theme setting from the registry and sets the window's dark title-bar
 * attribute to match; on other systems the function is empty.
 */
#include "WindowsTitleBar.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <dwmapi.h>
#endif

namespace nv {

#ifdef Q_OS_WIN

namespace {
constexpr DWORD kImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE
}

void applyWindowsTitleBarTheme(quintptr nativeWindow)
{
    // Stays 1 unless the read succeeds; a stored 0 means the user chose dark apps.
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    // Unreadable: the title bar keeps the system default.
    if (status != ERROR_SUCCESS)
        return;
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), kImmersiveDarkMode, &dark, sizeof(dark));
}

#else

void applyWindowsTitleBarTheme(quintptr) {}

#endif

} // namespace nv
