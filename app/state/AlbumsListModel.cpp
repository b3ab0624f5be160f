/*
 * Serves a list of album folders to views as a flat Qt list model, with one named role per album
 * field. The list is either handed in through setAlbums or, when a provider is given, refilled
 * from the provider's albums on each libraryChanged. Every refill is a full model reset, not a
 * row-by-row update.
 */
#include "AlbumsListModel.h"

#include "state/DesktopGalleryProvider.h"

namespace nv {

AlbumsListModel::AlbumsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

AlbumsListModel::AlbumsListModel(DesktopGalleryProvider *provider, QObject *parent)
    : QAbstractListModel(parent)
    , m_provider(provider)
{
    // A null provider leaves this model empty and unconnected, the same as the parent-only
    // constructor.
    if (!provider)
        return;
    // The lambda checks m_provider because it is a QPointer and turns null if the provider is
    // destroyed; using this as the context ends the connection when the model goes away.
    connect(provider, &DesktopGalleryProvider::libraryChanged, this, [this] {
        if (m_provider)
            setAlbums(m_provider->albums());
    });
    // The first fill happens here, so the model already holds the provider's current albums before
    // any libraryChanged arrives.
    setAlbums(provider->albums());
}

void AlbumsListModel::setAlbums(const QList<DesktopAlbumFolder> &albums)
{
    // The sizes are compared before the assignment, because afterwards they are equal.
    // countChanged fires only when the number of albums differs, not when the contents change at
    // the same size.
    const bool countChanges = albums.size() != m_albums.size();
    beginResetModel();
    m_albums = albums;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// A valid parent means a child level, which this flat list does not have, so it gets no rows.
int AlbumsListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_albums.size()); }

QVariant AlbumsListModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end and unknown roles both yield an empty QVariant rather than touching
    // m_albums.
    if (!index.isValid() || index.row() >= int(m_albums.size()))
        return {};
    const DesktopAlbumFolder &album = m_albums[index.row()];
    switch (role) {
    case NameRole:
        return album.name;
    case PathRole:
        return album.path;
    case DeviceRole:
        return album.device;
    case IsCustomRole:
        return album.isCustom;
    case ItemCountRole:
        return album.itemCount;
    case TotalBytesRole:
        return album.totalBytes;
    case FormattedSizeRole:
        return album.formattedSize();
    case FolderIconRole:
        return album.folderIcon();
    case DeviceColorRole:
        return album.deviceColor();
    case CoverFileRole:
        return album.coverItem.file;
    case CoverIsVideoRole:
        return album.coverItem.isVideo();
    default:
        return {};
    }
}

QHash<int, QByteArray> AlbumsListModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {PathRole, "path"},
        {DeviceRole, "device"},
        {IsCustomRole, "isCustom"},
        {ItemCountRole, "itemCount"},
        {TotalBytesRole, "totalBytes"},
        {FormattedSizeRole, "formattedSize"},
        {FolderIconRole, "folderIcon"},
        {DeviceColorRole, "deviceColor"},
        {CoverFileRole, "coverFile"},
        {CoverIsVideoRole, "coverIsVideo"},
    };
}

} // namespace nv
