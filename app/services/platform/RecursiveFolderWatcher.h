#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace nv {

// Follows every change below one folder: entries created, changed, deleted or renamed in the folder and in
// all its subfolders, including subfolders made after the start. On Linux each folder of the tree holds an
// inotify watch (through QFileSystemWatcher), up to a cap that is logged when reached; a Windows backend can
// watch the tree natively behind the same interface. Everything happens on the owner's event loop except
// the initial walk of the tree.
class RecursiveFolderWatcher : public QObject
{
    Q_OBJECT
public:
    // The numbers are the kinds' usual bit values.
    enum class ChangeKind { Created = 1, Modified = 2, Deleted = 4, Moved = 8 };
    Q_ENUM(ChangeKind)

    struct Options
    {
        int maxFolders = 65536;                          // folders watched at most per tree
        std::function<bool(const QString &)> skipFolder; // by name: folders never entered (none when empty)
    };

    explicit RecursiveFolderWatcher(QObject *parent = nullptr);
    RecursiveFolderWatcher(Options options, QObject *parent);
    ~RecursiveFolderWatcher() override;

    // Watches root at once, and its subfolders once a walk off the event loop has listed them (ready()).
    // False, with the reason in *error, when root is not a folder or cannot be watched. Restarts a running
    // watcher on the new root.
    bool start(const QString &root, QString *error = nullptr);
    void stop();

    bool isActive() const;
    // The initial walk is done and its folders are watched.
    bool isReady() const;
    QString root() const;
    int watchedFolderCount() const;

signals:
    // path names the entry when it is known (a new or renamed entry), else the folder that changed.
    void changed(nv::RecursiveFolderWatcher::ChangeKind kind, const QString &path);
    // A folder below root could not be watched; the watcher goes on with the others.
    void error(const QString &message);
    void ready();

private:
    struct Private;
    void onFolderChanged(const QString &folder);
    void onWalkFinished(quint64 generation);

    std::unique_ptr<Private> d;
};

} // namespace nv
