#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QHostAddress>
#include <QString>
#include <QStringView>

#include <chrono>

namespace nv::cloud {

// Constant-time equality for secrets of any length (the length itself is not hidden).
bool secretsEqual(QByteArrayView a, QByteArrayView b);

// A vault token is a secret: the service keeps and looks up only its SHA-256 digest, compared in constant
// time, so no record holds the token and no lookup leaks it through timing.
struct TokenKey
{
    QByteArray digest;

    friend bool operator==(const TokenKey &a, const TokenKey &b) { return secretsEqual(a.digest, b.digest); }
    friend size_t qHash(const TokenKey &key, size_t seed = 0) { return qHash(key.digest, seed); }
};

TokenKey tokenKey(QStringView token);
// Eight hex digits of the digest: tells tokens apart in a log line without revealing them.
QString tokenTag(const TokenKey &key);
// Non-empty, at most maxChars, no control characters.
bool isUsableToken(QStringView token, int maxChars);

// The address a request came from, written as a client would: IPv4 when it arrived as IPv4-mapped IPv6.
QString publicAddressText(const QHostAddress &address);

inline qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace nv::cloud
