#pragma once

#include "UdpFileStart.h"

#include <QFile>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace nv::send {

// A file opened for sending, with what its FileStart announces.
struct PreparedFile
{
    std::unique_ptr<QFile> file; // open for reading at offset 0
    UdpFileInfo info;
    QString error;               // why it cannot be sent; the rest is unset then
};

// Opens the file and completes `info` (which carries token, device, folder and chunk size) with its name,
// size, modification time and SHA-256, the digest read on a worker. The transfer id is left to the sender.
QCoro::Task<PreparedFile> prepareFile(QString filePath, UdpFileInfo info);

} // namespace nv::send
