#pragma once

#include "models/AppVersion.h"

#include <QObject>
#include <QQmlEngine>

namespace nv {

// The running version for the screens until the update model carries it.
class AppInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString versionName READ versionName CONSTANT)
    Q_PROPERTY(int versionCode READ versionCode CONSTANT)
public:
    using QObject::QObject;
    QString displayName() const { return appDisplayName(); }
    QString versionName() const { return appVersionText(); }
    int versionCode() const { return appBuildCode; }
};

} // namespace nv
