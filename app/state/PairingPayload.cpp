/*
 * Builds the text a phone scans to pair and draws it as a QR code for a terminal.
 * buildPairingPayload writes the JSON by hand from escaped string members, firstLocalIpv4 supplies
 * the address for its URL, and renderTerminalQr encodes the text with libqrencode.
 */
#include "PairingPayload.h"

#include "services/server/NetworkAddresses.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <qrencode.h>

namespace nv {

namespace {

QByteArray jsonString(const QString &value)
{
    // Serialising a one-element array and dropping its brackets leaves the value as an escaped
    // JSON string literal: ["x"] becomes "x".
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

QString buildPairingPayload(const QString &ip, int port, const QString &vaultToken, const QString &serverName)
{
    // Members in this exact order; a QJsonObject would sort them.
    const QByteArray json = "{\"serverUrl\":" + jsonString(QStringLiteral("http://%1:%2").arg(ip).arg(port))
                            + ",\"vaultToken\":" + jsonString(vaultToken) + ",\"serverName\":" + jsonString(serverName) + "}";
    return QString::fromUtf8(json);
}

QString firstLocalIpv4()
{
    const QStringList addresses = getLocalIpAddresses();
    return addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first();
}

QString renderTerminalQr(const QString &text)
{
    // Version 0 lets the library pick the smallest size that fits; 8-bit mode, case-sensitive.
    QRcode *code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return {};
    constexpr int quiet = 2;
    const int size = code->width + 2 * quiet;
    auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        if (x < 0 || y < 0 || x >= code->width || y >= code->width)
            return false;
        return (code->data[y * code->width + x] & 1) != 0;
    };
    QString out;
    // Each text line covers module rows y and y+1 with half blocks; the quiet border is light, and
    // a row past the bottom counts as dark.
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool topLight = !dark(x, y);
            const bool bottomLight = y + 1 < size ? !dark(x, y + 1) : false;
            out += topLight && bottomLight ? QChar(0x2588) : topLight ? QChar(0x2580) : bottomLight ? QChar(0x2584) : QChar(' ');
        }
        out += QLatin1Char('\n');
    }
    QRcode_free(code);
    return out;
}

} // namespace nv
