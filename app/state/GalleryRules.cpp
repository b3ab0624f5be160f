/*
 * Implements the gallery's text and filter rules as free functions. passesFilter applies the
 * device, folder, media-type and search checks in that order and stops at the first that rejects.
 * localDayNumber reads the local date through the C library's zone data, which refreshLocalZone
 * reloads. The path helpers split and build paths for either separator style.
 */
#include "GalleryRules.h"

#include <QDateTime>

#include <algorithm>
#include <ctime>

namespace nv {

QString allFilterLabel() { return QString::fromUtf8("Tất cả"); }

QString unknownDeviceName() { return QString::fromUtf8("Thiết bị"); }

QString weekdayName(int dayOfWeek)
{
    static const char *const names[] = {"Thứ Hai", "Thứ Ba", "Thứ Tư", "Thứ Năm", "Thứ Sáu", "Thứ Bảy", "Chủ Nhật"};
    // QDate::dayOfWeek gives 1 for Monday through 7 for Sunday, so the index is dayOfWeek - 1; an
    // invalid date gives 0 and returns empty.
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return {};
    return QString::fromUtf8(names[dayOfWeek - 1]);
}

DayLabels dayLabels(QDate day, QDate today)
{
    const QString weekday = weekdayName(day.dayOfWeek());
    const QString d = QString::number(day.day());
    const QString m = QString::number(day.month());
    const QString y = QString::number(day.year());
    // Calendar days, not "midnight minus 86,400 s": after a daylight-saving change the two differ by an hour.
    const qint64 daysAgo = day.daysTo(today);
    // Only 0 and 1 get the relative titles; a future day (negative) or a day two or more calendar
    // days back gets the weekday title with the year below it.
    if (daysAgo == 0 || daysAgo == 1) {
        const QString title = QString::fromUtf8(daysAgo == 0 ? "Hôm nay" : "Hôm qua");
        return {title, QString::fromUtf8("%1 \u2022 %2 thg %3, %4").arg(weekday, d, m, y)};
    }
    return {QStringLiteral("%1, %2 thg %3").arg(weekday, d, m), QString::fromUtf8("Năm %1").arg(y)};
}

QString monthSectionLabel(int year, int month) { return QString::fromUtf8("Tháng %1, %2").arg(month).arg(year); }

QString searchDateText(QDate date)
{
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString normalizedSearch(const QString &query) { return query.trimmed().toLower(); }

MediaTypeFilter parseMediaType(const QString &type)
{
    if (type == QLatin1String("image"))
        return MediaTypeFilter::Image;
    if (type == QLatin1String("video"))
        return MediaTypeFilter::Video;
    return MediaTypeFilter::All;
}

bool passesFilter(const DesktopPhotoItem &item, const GalleryFilter &filter)
{
    // Names compare case-insensitively, but the "all" label must match exactly to switch a filter
    // off.
    const QString all = allFilterLabel();
    if (filter.device != all && item.device.toLower() != filter.device.toLower())
        return false;
    if (filter.folder != all && item.folder.toLower() != filter.folder.toLower())
        return false;
    switch (parseMediaType(filter.mediaType)) {
    case MediaTypeFilter::Image:
        if (item.isVideo())
            return false;
        break;
    case MediaTypeFilter::Video:
        if (!item.isVideo())
            return false;
        break;
    case MediaTypeFilter::All:
        break;
    }
    // A blank query passes everything; otherwise any one of four texts is enough, so "5/3" matches
    // an item from day 15 of month 3 through its date text "15/3/{year}".
    const QString search = normalizedSearch(filter.searchQuery);
    if (search.isEmpty())
        return true;
    return item.fileName.toLower().contains(search) || item.device.toLower().contains(search)
        || item.folder.toLower().contains(search) || searchDateText(item.modified().date()).contains(search);
}

qint64 localDayNumber(qint64 msSinceEpoch)
{
    // Floor division: times before 1970 belong to the second before, not after.
    const qint64 seconds = msSinceEpoch / 1000 - (msSinceEpoch % 1000 < 0 ? 1 : 0);
    const time_t t = time_t(seconds);
    struct tm parts = {};
#ifdef Q_OS_WIN
    // The reentrant variants fill a caller-owned struct; when the conversion fails, QDateTime's
    // own local conversion supplies the day.
    if (localtime_s(&parts, &t) != 0)
#else
    if (!localtime_r(&t, &parts))
#endif
        return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).date().toJulianDay();
    return QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday).toJulianDay();
}

void refreshLocalZone()
{
#ifdef Q_OS_WIN
    _tzset();
#else
    tzset();
#endif
}

QString parentFolderPath(const QString &filePath)
{
    // The later of the two separators wins, so mixed paths split at the last of either; each
    // lastIndexOf gives -1 when absent.
    const qsizetype slash = std::max(filePath.lastIndexOf(QLatin1Char('/')), filePath.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0)
        return {};
    // "/a.jpg" gives "/" and "C:\a.jpg" gives "C:\", while "/a/b.jpg" gives "/a".
    const bool keepSeparator = slash == 0 || (slash == 2 && filePath.at(1) == QLatin1Char(':'));
    return filePath.left(keepSeparator ? slash + 1 : slash);
}

QString receivedFilePath(PathStyle style, const QString &backupPath, const QString &label)
{
    const QChar separator = style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString relative = label;
    // Only " / " with a space on each side is replaced: "Phone / Camera / a.jpg" becomes
    // "Phone\Camera\a.jpg" in Windows style.
    relative.replace(QStringLiteral(" / "), QString(separator));
    return joinPath(style, backupPath, relative);
}

} // namespace nv
