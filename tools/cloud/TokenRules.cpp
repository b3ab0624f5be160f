/*
 * Reduces a vault token to its SHA-256 digest, with an eight-hex-digit tag for logs, and checks
 * tokens for length and control characters. Secrets are compared over every byte with no early
 * exit. Request addresses are written as plain IPv4 when IPv4-mapped, otherwise without their
 * scope id.
 */
#include "TokenRules.h"

#include <QCryptographicHash>

#include <algorithm>

namespace nv::cloud {

TokenKey tokenKey(QStringView token)
{
    // The UTF-8 bytes are hashed, so equal text always gives the same 32-byte digest.
    return TokenKey{QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256)};
}

// Four digest bytes become eight lowercase hex characters.
QString tokenTag(const TokenKey &key) { return QString::fromLatin1(key.digest.left(4).toHex()); }

bool isUsableToken(QStringView token, int maxChars)
{
    if (token.isEmpty() || token.size() > maxChars)
        return false;
    for (const QChar c : token) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool secretsEqual(QByteArrayView a, QByteArrayView b)
{
    // A length mismatch starts diff at 1, so unequal lengths never compare equal, yet the loop
    // still covers the longer input.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Bytes past the end of the shorter input read as 0.
        const unsigned char x = i < a.size() ? uchar(a[i]) : 0;
        const unsigned char y = i < b.size() ? uchar(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

QString publicAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return plain.toString();
}

} // namespace nv::cloud
