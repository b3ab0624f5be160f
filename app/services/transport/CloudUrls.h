#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace nv::cloud {

// The cloud base URL is an http or https origin, optionally with a path prefix. Calls keep its scheme;
// the relay socket takes ws from http and wss from https. Nothing for any other base.
std::optional<QUrl> httpUrl(const QString &base, const QString &path, const QUrlQuery &query = {});
std::optional<QUrl> webSocketUrl(const QString &base, const QString &path, const QUrlQuery &query = {});

// The URL as text with the vaultToken value left out, for log lines.
QString withoutTokenValue(const QUrl &url);

} // namespace nv::cloud
