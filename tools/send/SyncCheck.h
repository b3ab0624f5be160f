#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace nv::send {

// One file as a phone describes it before sending: the server says which keys it already holds.
struct CheckItem
{
    QString key; // the sender's own identifier, echoed back when the PC holds the file
    QString device;
    QString folder;
    QString fileName;
    qint64 sizeBytes = 0;
};

// {"items":[{"key":..., "device":..., "folder":..., "fileName":..., "sizeBytes":...}, ...]}
QByteArray buildSyncCheckBody(const QList<CheckItem> &items);

// The keys of {"existingKeys":[...]}; nullopt when the body has another shape, so the caller can tell a
// broken answer from "nothing held".
std::optional<QSet<QString>> parseExistingKeys(const QByteArray &body);

// {server}/api/sync/check, whether or not the server URL ends with a slash or carries a path prefix.
QUrl syncCheckUrl(const QUrl &server);

} // namespace nv::send
