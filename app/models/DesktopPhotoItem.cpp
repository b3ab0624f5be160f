/*
 * Builds gallery items from scan results and derives the video flag, size text, icon and accent
 * colour from the file name, size, device and custom flag using shared helpers.
 */
#include "DesktopPhotoItem.h"

#include "models/CatalogItem.h"
#include "models/MediaKeywords.h"
#include "models/TransferEvent.h"

namespace nv {

DesktopPhotoItem DesktopPhotoItem::fromScanned(const RawScannedItem &raw)
{
    // The brace order must follow DesktopPhotoItem's field order.
    return {raw.path,   raw.fileName, raw.lastModified, raw.sizeBytes,
            raw.folder, raw.device,   raw.rootPath, raw.isCustom};
}

bool DesktopPhotoItem::isVideo() const { return isVideoFileName(fileName); }

QString DesktopPhotoItem::fileSizeFormatted() const { return formatTransferSize(sizeBytes); }

QString DesktopPhotoItem::deviceIcon() const { return deviceIconFor(device, isCustom); }

QString DesktopPhotoItem::deviceAccentColor() const { return deviceAccentColorFor(device, isCustom); }

} // namespace nv
