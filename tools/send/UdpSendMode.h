#pragma once

class QCommandLineParser;

namespace nv::send {

// The UDP options of norvale-send (--udp, --ping, --http-port, --chunk-size, --window, --drop-rate), beside
// the shared --token, --device and --folder that the program registers itself.
void addUdpOptions(QCommandLineParser &parser);
// The command line parsed cleanly and asks for the UDP mode.
bool udpModeRequested(const QCommandLineParser &parser);
// Sends the files (or pings) over UDP: exit code 0 when all went well, 1 when any failed, 2 for bad usage.
int runUdpMode(const QCommandLineParser &parser);

} // namespace nv::send
