#pragma once

#include <QString>

#include <optional>

namespace nv {

// Protects secrets kept in the preferences store with the operating system's per-user data protection.
// Windows: DPAPI. Linux: AES-256-GCM under a per-user 32-byte key held by the Secret Service when one
// answers on the session bus, else in a 0600 key file in the app's data folder.
// Protected text carries the prefix "nvsec1:"; text without it is legacy clear text.
class SecretProtector
{
public:
    SecretProtector() = delete;

    static QString prefix();

    // The protected form of the text; an empty string (and one log line) when protection is unavailable.
    static QString protect(const QString &clearText);

    // The clear text. Legacy text without the prefix comes back as it is. nullopt (and one log line) when
    // the value cannot be unprotected: the key was lost or the value is damaged.
    static std::optional<QString> unprotect(const QString &storedText);

    static bool isProtected(const QString &storedText);

    // Where the key file lives when no Secret Service answers (Linux).
    static QString keyFilePath();
};

} // namespace nv
