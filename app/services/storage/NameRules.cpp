/*
 * Cleans names from outside before they become path parts, and percent-decodes header names.
 * Whenever decoding fails, it falls back to the raw bytes read as UTF-8.
 */
#include "NameRules.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace nv {

namespace {

// Value of one hex digit in either case, or -1 for anything else, which makes decodeHeaderName
// give up.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool onlyDots(const QString &text)
{
    for (QChar c : text) {
        if (c != QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

QString sanitizeName(const QString &name, bool collapseWhiteSpace)
{
    QString result = name;
    for (QChar &c : result) {
        switch (c.unicode()) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            c = QLatin1Char('_');
            break;
        default:
            break;
        }
    }
    result = result.trimmed();
    if (collapseWhiteSpace) {
        static const QRegularExpression runs(QStringLiteral("\\s+"));
        result.replace(runs, QStringLiteral(" "));
    }
    // An empty or all-dots result such as ".." becomes empty, so it can never name the current or
    // parent folder. Example: "  a:b  " becomes "a_b".
    return onlyDots(result) ? QString() : result;
}

QString decodeHeaderName(const QByteArray &value)
{
    QByteArray bytes;
    bytes.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            bytes.append(value[i]);
            continue;
        }
        // A '%' needs two more bytes after it. "%4" at the end or "%4G" returns the whole value
        // undecoded, while "%41" adds byte 0x41.
        const int high = i + 2 < value.size() ? hexValue(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? hexValue(value[i + 2]) : -1;
        if (high < 0 || low < 0)
            return QString::fromUtf8(value);
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    // Bytes that are not valid UTF-8 after decoding also fall back to the raw value.
    return decoder.hasError() ? QString::fromUtf8(value) : decoded;
}

} // namespace nv
