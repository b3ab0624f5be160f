#pragma once

#include "TransferResult.h"

#include <QString>

#include <cstdio>

namespace nv::send {

// The lines norvale-send prints: results on standard output, progress and statistics on standard error.
void printLine(FILE *stream, const QString &line);
// "OK      path  N bytes  X MB/s" with what was special about the transfer, or "FAILED  path  why".
QString transferResultLine(const QString &path, const TransferResult &result);
void printTransferProgress(const QString &fileName, qint64 acked, qint64 size, double bytesPerSecond);
// Chunks, time, rate and retransmissions of the chunk phase; nothing when no chunk was sent.
void printChunkStats(const QString &path, const TransferResult &result);

} // namespace nv::send
