/*
 * Forwards files the sync provider receives to the gallery provider, both given as plain QObject
 * properties. Each setter stores its object and installs the callback again, and the destructor
 * clears it.
 */
#include "ReceivedFilesForwarder.h"

#include "state/DesktopGalleryProvider.h"
#include "state/DesktopSyncProvider.h"
#include "state/GalleryRules.h"
#include "services/storage/DesktopStorageService.h"

namespace nv {

ReceivedFilesForwarder::~ReceivedFilesForwarder()
{
    // Clearing the callback stops received files reaching the gallery once the forwarder is gone.
    if (auto *model = qobject_cast<DesktopSyncProvider *>(m_sync.data()))
        model->setOnFileReceived({});
}

void ReceivedFilesForwarder::setSync(QObject *sync)
{
    if (m_sync == sync)
        return;
    m_sync = sync;
    install();
    emit changed();
}

void ReceivedFilesForwarder::setGallery(QObject *gallery)
{
    if (m_gallery == gallery)
        return;
    m_gallery = gallery;
    install();
    emit changed();
}

void ReceivedFilesForwarder::install()
{
    auto *model = qobject_cast<DesktopSyncProvider *>(m_sync.data());
    if (!model)
        return;
    // Captured as QPointers so the callback does nothing after either provider is destroyed; a
    // missing or differently typed gallery leaves a callback that forwards nothing.
    QPointer<DesktopGalleryProvider> gallery = qobject_cast<DesktopGalleryProvider *>(m_gallery.data());
    QPointer<DesktopSyncProvider> sync = model;
    model->setOnFileReceived([gallery, sync](const TransferEvent &event) {
        if (gallery && sync)
            gallery->notifyFileReceived(event.label, receivedFilePath(nativePathStyle(), sync->backupPath(), event.label));
    });
}

} // namespace nv
