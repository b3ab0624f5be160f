/*
 * Album display helpers that pass the album's total bytes, name, device and custom flag to the
 * shared size, icon and colour functions.
 */
#include "DesktopAlbumFolder.h"

#include "models/MediaKeywords.h"
#include "models/TransferEvent.h"

namespace nv {

QString DesktopAlbumFolder::formattedSize() const { return formatTransferSize(totalBytes); }

QString DesktopAlbumFolder::folderIcon() const { return folderIconFor(name, isCustom); }

QString DesktopAlbumFolder::deviceColor() const { return albumDeviceColorFor(device, isCustom); }

} // namespace nv
