#pragma once

#include "HeldFiles.h"
#include "TransferResult.h"
#include "UdpFileStart.h"

#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>

namespace nv::send {

using SendOneFile = std::function<QCoro::Task<TransferResult>(QString path, UdpFileInfo info)>;

// Sends the batch's files one after another (those in `held` are skipped), printing a line for each and a
// summary; exit code 0 when none failed, else 1.
QCoro::Task<int> sendBatch(FileBatch batch, QString token, QSet<qsizetype> held, SendOneFile sendOne);

} // namespace nv::send
