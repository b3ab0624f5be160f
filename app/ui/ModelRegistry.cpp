/*
 * Keeps the registry's configuration and the created providers in function-local statics, made on
 * first use. syncProvider creates the sync provider once from the configured options, installs the
 * folder picker and runs the creation callback; galleryProvider first makes sure the sync provider
 * exists.
 */
#include "ModelRegistry.h"

namespace nv {

ModelRegistry::Config &ModelRegistry::config()
{
    static Config current;
    return current;
}

QPointer<DesktopSyncProvider> &ModelRegistry::sync()
{
    static QPointer<DesktopSyncProvider> created;
    return created;
}

QPointer<DesktopGalleryProvider> &ModelRegistry::gallery()
{
    static QPointer<DesktopGalleryProvider> created;
    return created;
}

void ModelRegistry::configure(Config config) { ModelRegistry::config() = std::move(config); }

DesktopSyncProvider *ModelRegistry::syncProvider()
{
    if (sync())
        return sync();
    auto *model = new DesktopSyncProvider(config().syncOptions, nullptr);
    if (config().folderPicker)
        model->setFolderPicker(config().folderPicker);
    // Stored before syncCreated runs, so a callback that calls syncProvider gets this instance and
    // not a second one.
    sync() = model;
    if (config().syncCreated)
        config().syncCreated(model);
    return model;
}

DesktopGalleryProvider *ModelRegistry::galleryProvider()
{
    syncProvider();
    if (!gallery())
        gallery() = new DesktopGalleryProvider(nullptr);
    return gallery();
}

bool ModelRegistry::anyCreated() { return !sync().isNull() || !gallery().isNull(); }

} // namespace nv
