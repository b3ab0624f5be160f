#pragma once

#include "state/DesktopGalleryProvider.h"
#include "state/DesktopSyncProvider.h"

#include <QPointer>

#include <functional>

namespace nv {

// Creates the long-lived state models the first time a screen reads one, always in the order sync,
// gallery, update, so reading a later one first still creates the earlier ones before it. The QML engine
// owns what it is handed and disposes of it when the application tree goes.
class ModelRegistry
{
public:
    struct Config
    {
        DesktopSyncProvider::Options syncOptions;
        std::function<QString(const QString &, const QString &)> folderPicker;
        std::function<void(DesktopSyncProvider *)> syncCreated;
    };

    ModelRegistry() = delete;

    static void configure(Config config);
    static DesktopSyncProvider *syncProvider();
    static DesktopGalleryProvider *galleryProvider();
    // Nothing created yet: viewer mode must leave it so.
    static bool anyCreated();

private:
    static Config &config();
    static QPointer<DesktopSyncProvider> &sync();
    static QPointer<DesktopGalleryProvider> &gallery();
};

} // namespace nv
