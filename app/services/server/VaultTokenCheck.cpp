/*
 * Decides whether a request carries the vault token: the header value wins, and a query value is
 * used only when the caller allows it. Comparison goes through OpenSSL's CRYPTO_memcmp.
 */
#include "VaultTokenCheck.h"

#include <openssl/crypto.h>

namespace nv {

std::optional<QString> presentedVaultToken(const HttpRequest &request, TokenSource source)
{
    // A present header is used even when it is wrong; the query is then never consulted.
    if (const auto header = request.header("x-vault-token"))
        return QString::fromUtf8(*header);
    if (source == TokenSource::HeaderOnly)
        return std::nullopt;
    return request.queryValue(QStringLiteral("vaultToken"));
}

bool tokensEqual(const QString &presented, const QString &expected)
{
    const QByteArray a = presented.toUtf8();
    const QByteArray b = expected.toUtf8();
    // An empty expected token matches nothing, and different lengths are refused before any byte
    // comparison.
    if (a.size() != b.size() || b.isEmpty())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

bool hasValidVaultToken(const HttpRequest &request, const QString &expected, TokenSource source)
{
    const auto token = presentedVaultToken(request, source);
    return token && tokensEqual(*token, expected);
}

} // namespace nv
