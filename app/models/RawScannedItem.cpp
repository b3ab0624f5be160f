/*
 * Orders scanned items newest first by modification time alone.
 */
#include "RawScannedItem.h"

namespace nv {

bool RawScannedItem::newerThan(const RawScannedItem &a, const RawScannedItem &b)
{
    return a.lastModified > b.lastModified;
}

} // namespace nv
