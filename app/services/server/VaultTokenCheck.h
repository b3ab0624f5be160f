#pragma once

#include "http/HttpRequest.h"

#include <QString>

namespace nv {

enum class TokenSource { HeaderOrQuery, HeaderOnly };

// The token a request presents: the "x-vault-token" header, else (when allowed) the "vaultToken" query value.
std::optional<QString> presentedVaultToken(const HttpRequest &request, TokenSource source);
// Compares in time that does not depend on where the texts differ.
bool tokensEqual(const QString &presented, const QString &expected);
bool hasValidVaultToken(const HttpRequest &request, const QString &expected, TokenSource source);

} // namespace nv
