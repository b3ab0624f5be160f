#pragma once

#include "models/DesktopAlbumFolder.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace nv {

class DesktopGalleryProvider;

// The albums of the last load, most items first, for the albums grid. Rebuilt when a load publishes.
class AlbumsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        PathRole,
        DeviceRole,
        IsCustomRole,
        ItemCountRole,
        TotalBytesRole,
        FormattedSizeRole,
        FolderIconRole,
        DeviceColorRole,
        CoverFileRole,
        CoverIsVideoRole,
    };

    explicit AlbumsListModel(QObject *parent = nullptr);
    // Follows provider's albums for as long as both exist.
    explicit AlbumsListModel(DesktopGalleryProvider *provider, QObject *parent = nullptr);

    void setAlbums(const QList<DesktopAlbumFolder> &albums);
    const DesktopAlbumFolder &album(int row) const { return m_albums[row]; }
    int count() const { return int(m_albums.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QPointer<DesktopGalleryProvider> m_provider;
    QList<DesktopAlbumFolder> m_albums;
};

} // namespace nv
