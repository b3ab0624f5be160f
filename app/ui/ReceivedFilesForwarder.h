#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace nv {

// Installs the sync model's received-file hook: every completed transfer is handed to the gallery model's
// notifyFileReceived(label, file), file being the label's path under the backup folder.
class ReceivedFilesForwarder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *sync READ sync WRITE setSync NOTIFY changed)
    Q_PROPERTY(QObject *gallery READ gallery WRITE setGallery NOTIFY changed)
public:
    using QObject::QObject;
    ~ReceivedFilesForwarder() override;

    QObject *sync() const { return m_sync; }
    QObject *gallery() const { return m_gallery; }
    void setSync(QObject *sync);
    void setGallery(QObject *gallery);

signals:
    void changed();

private:
    void install();

    QPointer<QObject> m_sync;
    QPointer<QObject> m_gallery;
};

} // namespace nv
