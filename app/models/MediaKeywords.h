#pragma once

#include <QList>
#include <QString>

namespace nv {

// One row of a keyword table: the row matches when the lower-cased text contains one of its keywords,
// or, for rows that say so, when the item comes from a custom folder.
struct KeywordRule
{
    QList<QString> keywords;
    bool matchesCustom = false;
    QString value;
};

// Rows are tested top to bottom and the first match wins; then the custom fallback (when set and the
// item is custom), then the fallback.
struct KeywordTable
{
    QList<KeywordRule> rules;
    QString customFallback;
    QString fallback;
};

QString lookupKeyword(const KeywordTable &table, const QString &text, bool isCustom);

// The tables behind the icons and colours of items and albums.
const KeywordTable &deviceIconTable();
const KeywordTable &deviceAccentColorTable();
const KeywordTable &albumDeviceColorTable();
const KeywordTable &folderIconTable();

QString deviceIconFor(const QString &device, bool isCustom);
QString deviceAccentColorFor(const QString &device, bool isCustom);
QString albumDeviceColorFor(const QString &device, bool isCustom);
QString folderIconFor(const QString &folderName, bool isCustom);

} // namespace nv
