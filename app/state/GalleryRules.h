#pragma once

#include "models/DesktopPhotoItem.h"
#include "services/storage/DesktopStorageService.h"

#include <QDate>
#include <QString>

namespace nv {

// The value of the device and folder filters that means "no filter".
QString allFilterLabel();
// The device name of backup-root files that lie too shallow to name one; never offered as a filter.
QString unknownDeviceName();

// "Thứ Hai" .. "Chủ Nhật" for ISO day numbers 1 (Monday) .. 7 (Sunday); "" otherwise.
QString weekdayName(int dayOfWeek);

struct DayLabels
{
    QString title;
    QString subtitle;
    friend bool operator==(const DayLabels &, const DayLabels &) = default;
};

// Header texts of a day group: "Hôm nay" / "Hôm qua" for today and the calendar day before it,
// otherwise "{W}, {D} thg {M}" over "Năm {Y}".
DayLabels dayLabels(QDate day, QDate today);
// "Tháng {month}, {year}", numbers unpadded.
QString monthSectionLabel(int year, int month);
// "{day}/{month}/{year}" unpadded, the date text that search matches.
QString searchDateText(QDate date);
// The search text a query stands for: trimmed and lower-cased.
QString normalizedSearch(const QString &query);

enum class MediaTypeFilter { All, Image, Video };
// "image" and "video" select their type; anything else means all.
MediaTypeFilter parseMediaType(const QString &type);

struct GalleryFilter
{
    QString device = allFilterLabel();
    QString folder = allFilterLabel();
    QString mediaType = QStringLiteral("all");
    QString searchQuery;
};

// The filter rule on one item: device, folder, media type, then search (file name, device, folder or
// the date text). The gallery's fast path gives the same answers from precomputed keys.
bool passesFilter(const DesktopPhotoItem &item, const GalleryFilter &filter);

// Julian day number of the local calendar date of an instant, in the zone QDateTime's local time uses,
// without QDateTime's per-call zone reload. Thread-safe.
qint64 localDayNumber(qint64 msSinceEpoch);
// Makes localDayNumber see a change of the system's zone; once per batch is enough.
void refreshLocalZone();

// Everything before the last '/' or '\'; a root keeps its separator.
QString parentFolderPath(const QString &filePath);

// Where a received file lies: the backup path and the transfer label "{device} / {folder} / {file}",
// each " / " turned into the style's separator.
QString receivedFilePath(PathStyle style, const QString &backupPath, const QString &label);

} // namespace nv
