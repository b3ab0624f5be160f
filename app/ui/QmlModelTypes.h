#pragma once

// The state models reach QML as singletons created on first read. They live in libraries without Qt Quick,
// so they are registered here as foreign types.

#include "ModelRegistry.h"
#include "state/DesktopGalleryProvider.h"
#include "state/DesktopSyncProvider.h"

#include <QObject>
#include <QQmlEngine>

namespace nv {

struct DesktopSyncProviderForeign
{
    Q_GADGET
    QML_FOREIGN(nv::DesktopSyncProvider)
    QML_NAMED_ELEMENT(DesktopSyncProvider)
    QML_SINGLETON
public:
    static DesktopSyncProvider *create(QQmlEngine *, QJSEngine *) { return ModelRegistry::syncProvider(); }
};

struct DesktopGalleryProviderForeign
{
    Q_GADGET
    QML_FOREIGN(nv::DesktopGalleryProvider)
    QML_NAMED_ELEMENT(DesktopGalleryProvider)
    QML_SINGLETON
public:
    static DesktopGalleryProvider *create(QQmlEngine *, QJSEngine *) { return ModelRegistry::galleryProvider(); }
};

} // namespace nv
