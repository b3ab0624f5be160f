#pragma once

class QCommandLineParser;

namespace nv::send {

// --relay CLOUD_URL: send through the cloud's relay as a phone does when no direct road to the PC exists.
// Takes --token, --device, --folder, --window, --chunk-size, and --server (the PC's HTTP address, optional)
// for --skip-existing and for confirming a file whose last acknowledgement went down with a connection.
void addRelayOptions(QCommandLineParser &parser);
bool relayModeRequested(const QCommandLineParser &parser);
// Exit code 0 when all files went well, 1 when any failed, 2 for bad usage.
int runRelayMode(const QCommandLineParser &parser);

} // namespace nv::send
