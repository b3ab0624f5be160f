#pragma once

#include "CloudLimits.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace nv::cloud {

struct CloudOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8780;
    QString dataFolder;          // desktop-version.json and the packages beside it; none served when empty
    QString certPath;            // TLS when both are given
    QString keyPath;
    CloudLimits limits;
    bool showHelp = false;
    QString error;               // set when the command line cannot be used
};

// Reads the arguments after the program name.
CloudOptions parseCloudOptions(const QStringList &arguments);
QString cloudUsage();

} // namespace nv::cloud
