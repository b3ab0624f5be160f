#pragma once

class QCommandLineParser;

namespace nv::send {

// The UDP options of norvale-send: --udp (a known receiver) or --punch (a receiver behind NAT, reached through
// the cloud's hole punching), with --stun, --ping, --http-port, --chunk-size, --window and --drop-rate, beside
// the shared --token, --device, --folder, --server and --skip-existing that the program registers itself.
void addUdpOptions(QCommandLineParser &parser);
// The command line parsed cleanly and asks for --udp or --punch.
bool udpModeRequested(const QCommandLineParser &parser);
// Sends the files (or pings) over UDP: exit code 0 when all went well, 1 when any failed, 2 for bad usage.
int runUdpMode(const QCommandLineParser &parser);

} // namespace nv::send
