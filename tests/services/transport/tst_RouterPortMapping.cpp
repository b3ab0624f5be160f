/*
 * Tests RouterPortMapping, and SyncServer's use of it, against LocalGateway: a UPnP internet
 * gateway served from localhost by the project's HttpServer. Each test tunes the gateway's root
 * description, AddPortMapping and GetSpecificPortMappingEntry answers per protocol. Every Qt
 * message passes through captureLog into a mutex-guarded list. Most tests judge the outcome by the
 * finished signal and by the lines that begin with the success or notice prefix. The last test
 * runs a real miniupnpd inside fresh user, network and pid namespaces. It then reruns this program
 * there with NV_TEST_ROUTER_URL set, so the same mapping code talks to that daemon.
 */
#include "services/server/NetworkAddresses.h"
#include "services/server/SyncServer.h"
#include "services/server/http/HttpServer.h"
#include "services/storage/EndpointSettings.h"
#include "services/transport/RouterPortMapping.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <QCoro/QCoroTimer>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstring>

using namespace nv;
using namespace nv::test;

namespace {

const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
// Prefixes of the two lines the mapping logs, one on success and one naming what went wrong;
// logLines filters by them.
const QString kSuccess = QStringLiteral("[UPnP] Successfully ensured router port mapping (TCP+UDP): ");
const QString kNotice = QStringLiteral("[UPnP] Port mapping notice: ");

// Messages may be logged from threads other than the test's, so one mutex guards g_log for
// captureLog and logLines alike.
QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;
// Records the text, then passes the message on to the handler installed before it, so the output
// still shows.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logLock);
        g_log.append(text);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}
// Copy, under the lock, of every captured line that starts with prefix, in logged order.
QStringList logLines(const QString &prefix)
{
    QMutexLocker lock(&g_logLock);
    QStringList lines;
    for (const QString &line : std::as_const(g_log))
        if (line.startsWith(prefix))
            lines.append(line);
    return lines;
}

// How LocalGateway answers an AddPortMapping for one protocol: store and confirm; refuse with UPnP
// error 718; fail with an HTTP 500 page that holds no SOAP fault; or confirm while storing another
// client's address.
enum class Answer { Accept, Conflict, ErrorWithoutFault, HoldForOtherClient };

// The SOAP envelope wrapped around every answer body.
const QByteArray kEnvelopeStart = R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)";
const QByteArray kEnvelopeEnd = "</s:Body></s:Envelope>";

// With the WAN service, the root device is an InternetGatewayDevice whose nested WANDevice and
// WANConnectionDevice offer WANIPConnection:1, with controlURL /ctl/IPConn, the path LocalGateway
// serves POSTs on. Without it, the root is a MediaServer with no services: a description a client
// can fetch but not map ports through.
QByteArray rootDescription(bool withWanService)
{
    const QByteArray service = withWanService ? QByteArray(R"(<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>)")
                                              : QByteArray();
    const QByteArray type = withWanService ? "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
                                           : "urn:schemas-upnp-org:device:MediaServer:1";
    return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>)" + type + "</deviceType><friendlyName>Test router</friendlyName>" + service + "</device></root>";
}

HttpResponse soap(int status, const QByteArray &inner)
{
    // Wraps inner in the SOAP envelope and marks the reply as XML.
    HttpResponse response = HttpResponse::text(status, kEnvelopeStart + inner + kEnvelopeEnd);
    response.setHeader("content-type", "text/xml; charset=\"utf-8\"");
    return response;
}

HttpResponse upnpFault(int code, const QByteArray &name)
{
    // HTTP 500 with a SOAP Fault whose detail carries the numeric errorCode and its name, such as
    // 718 ConflictInMappingEntry.
    return soap(500, "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                     "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"
                         + QByteArray::number(code) + "</errorCode><errorDescription>" + name
                         + "</errorDescription></UPnPError></detail></s:Fault>");
}

// The arguments of the SOAP action in a control request, by element name.
QHash<QString, QString> soapArguments(const QByteArray &body, const QString &action)
{
    QHash<QString, QString> arguments;
    QXmlStreamReader xml(body);
    // Skips ahead to the element whose local name equals the action, since name() leaves out the
    // u: prefix. A body without that element yields an empty hash.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != action)
            continue;
        // Each child of the action element is one argument, such as NewProtocol with text TCP; the
        // loop ends at the action's end tag.
        while (xml.readNextStartElement()) {
            const QString name = xml.name().toString();
            arguments.insert(name, xml.readElementText());
        }
    }
    return arguments;
}

// A router's UPnP control point on 127.0.0.1: a root description with a WAN IP connection service, and a
// mapping table that AddPortMapping fills and GetSpecificPortMappingEntry reads, answering each protocol as told.
class LocalGateway
{
public:
    // One control request as received: its action and its arguments by element name.
    struct Call
    {
        QString action;
        QHash<QString, QString> arguments;
    };
    // Every control request in arrival order, lookups included; additions() keeps only the
    // AddPortMapping ones.
    QList<Call> calls;
    QHash<QString, Answer> answers; // by protocol; Accept when absent
    bool withWanService = true;
    // Waited before the description and before each control answer; zero or less answers at once.
    int answerDelayMs = 0;

    // Routes GET /rootDesc.xml to describe and POST /ctl/IPConn to control, then listens on an
    // ephemeral localhost port.
    bool listen()
    {
        HttpRouter router;
        router.addBuffered("GET", QStringLiteral("/rootDesc.xml"), [this](HttpRequest) { return describe(); });
        router.addBuffered("POST", QStringLiteral("/ctl/IPConn"), [this](HttpRequest request) { return control(request); });
        m_server = std::make_unique<HttpServer>(std::move(router), HttpLimits{}, QStringLiteral("[TestRouter] "));
        return m_server->listen(QHostAddress::LocalHost, 0);
    }
    // Usable only after listen, since it reads the port from m_server.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(m_server->serverPort()); }
    QList<Call> additions() const
    {
        QList<Call> out;
        for (const Call &call : calls)
            if (call.action == QLatin1String("AddPortMapping"))
                out.append(call);
        return out;
    }

private:
    // What the table keeps for one mapping: the internal client, internal port and description a
    // lookup returns.
    struct Held
    {
        QString client;
        QString port;
        QString description;
    };
    QHash<QString, Held> m_table; // by protocol + external port
    std::unique_ptr<HttpServer> m_server;

    // Waits the configured delay, then serves the description with or without the WAN service, as
    // withWanService says at that moment.
    QCoro::Task<HttpResponse> describe()
    {
        auto delaying = delay();
        co_await delaying;
        HttpResponse response = HttpResponse::text(200, rootDescription(withWanService));
        response.setHeader("content-type", "text/xml");
        co_return response;
    }
    // Suspends on a single-shot timer for answerDelayMs; the timer lives in the coroutine frame
    // for the whole wait.
    QCoro::Task<> delay()
    {
        if (answerDelayMs <= 0)
            co_return;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(answerDelayMs);
        co_await timer;
    }
    QCoro::Task<HttpResponse> control(HttpRequest request)
    {
        auto delaying = delay();
        co_await delaying;
        // The SOAPAction header names the service type and, after #, the action, all in quotes;
        // the part after # with the quotes removed is the action.
        const QString soapAction = QString::fromLatin1(request.header("soapaction").value_or(QByteArray()));
        const QString action = soapAction.section(QLatin1Char('#'), 1).remove(QLatin1Char('"'));
        const QHash<QString, QString> arguments = soapArguments(request.body, action);
        // Every request is recorded before it is answered, unknown actions included.
        calls.append({action, arguments});
        // The key joins protocol and external port, such as TCP18765, so TCP and UDP on one port
        // are separate entries.
        const QString key = arguments.value(QStringLiteral("NewProtocol")) + arguments.value(QStringLiteral("NewExternalPort"));
        if (action == QLatin1String("AddPortMapping"))
            co_return add(key, arguments);
        if (action == QLatin1String("GetSpecificPortMappingEntry")) {
            // A lookup for a key never stored gets UPnP error 714.
            if (!m_table.contains(key))
                co_return upnpFault(714, "NoSuchEntryInArray");
            const Held held = m_table.value(key);
            // A stored entry comes back enabled, with lease 0 and the held client, port and
            // description.
            co_return soap(200, "<u:GetSpecificPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                                "<NewInternalPort>" + held.port.toLatin1() + "</NewInternalPort><NewInternalClient>"
                                    + held.client.toLatin1() + "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                    "<NewPortMappingDescription>" + held.description.toUtf8()
                                    + "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"
                                      "</u:GetSpecificPortMappingEntryResponse>");
        }
        // Any other action gets UPnP error 401.
        co_return upnpFault(401, "Invalid Action");
    }
    HttpResponse add(const QString &key, const QHash<QString, QString> &arguments)
    {
        Held held{arguments.value(QStringLiteral("NewInternalClient")), arguments.value(QStringLiteral("NewInternalPort")),
                  arguments.value(QStringLiteral("NewPortMappingDescription"))};
        // A protocol absent from answers is accepted.
        switch (answers.value(arguments.value(QStringLiteral("NewProtocol")), Answer::Accept)) {
        // Both failure answers return before the table insert, so a later lookup for that key gets
        // 714.
        case Answer::Conflict:
            return upnpFault(718, "ConflictInMappingEntry");
        case Answer::ErrorWithoutFault:
            return HttpResponse::text(500, "<html><body>Internal Server Error</body></html>");
        case Answer::HoldForOtherClient:
            // Confirms the mapping but records another client, so the lookup after it shows a
            // holder other than the one asked for.
            held.client = QStringLiteral("192.168.1.99");
            break;
        case Answer::Accept:
            break;
        }
        m_table.insert(key, held);
        return soap(200, "<u:AddPortMappingResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/>");
    }
};

// What the router daemon holds for one external port and protocol, asked straight through the library.
struct HeldMapping
{
    // Stays -1 when no gateway is found at the URL; otherwise it holds the library's result code
    // for the lookup.
    int result = -1;
    QString client;
    QString port;
    QString description;
    QString enabled;
};
HeldMapping heldMapping(const QString &rootUrl, int port, const char *protocol)
{
    UPNPUrls urls;
    IGDdatas data;
    // Zeroed, so both structures are in a defined state whether or not the lookup fills them.
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    char lan[64] = {};
    HeldMapping held;
    // Only a return of 1 counts as a gateway found.
    if (UPNP_GetIGDFromUrl(rootUrl.toUtf8().constData(), &urls, &data, lan, sizeof lan) == 1) {
        // Room for a dotted IPv4 address of up to 15 characters and a port of up to 5 digits, each
        // with its terminator.
        char client[16] = {}, internalPort[6] = {}, description[80] = {}, enabled[4] = {}, lease[16] = {};
        const int result = UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype,
                                                            QByteArray::number(port).constData(), protocol, nullptr, client,
                                                            internalPort, description, enabled, lease);
        held = {result, QLatin1String(client), QLatin1String(internalPort), QString::fromUtf8(description), QLatin1String(enabled)};
    }
    // Runs on both paths, found or not.
    FreeUPNPUrls(&urls);
    return held;
}

// PATH first, then /usr/sbin and /sbin, where tools such as ip, nft or miniupnpd can live outside
// a user's PATH; empty when neither has it.
QString findProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}) : found;
}

} // namespace

// Lets Answer serve as a column type in QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Answer)

// The router port mapping: the two requests a router gets, what is logged for each kind of answer, that the
// server asks for it without waiting, and a real router daemon in a network namespace of its own.
class TestRouterPortMapping : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<LocalGateway> m_gateway;

    // The server maps its port only when a cloud URL is set; this one names a closed local port, so the relay
    // and the announce fail quietly beside the mapping under test.
    static void setUnreachableCloud()
    {
        // Binds an ephemeral port and closes it at once, so the URL names a port nothing listens
        // on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        EndpointSettings::overrideCloudBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_gateway = std::make_unique<LocalGateway>();
        // A fresh gateway listens before every test.
        QVERIFY(m_gateway->listen());
        EndpointSettings::overrideCloudBaseUrl(QString());
        {
            QMutexLocker lock(&g_logLock);
            g_log.clear();
        }
        // Saved as it is replaced, so cleanup can put the earlier handler back and captureLog can
        // pass messages on to it.
        g_previousHandler = qInstallMessageHandler(captureLog);
    }
    void cleanup()
    {
        // Restored first, so teardown messages go straight to the earlier handler.
        qInstallMessageHandler(g_previousHandler);
        EndpointSettings::clearOverrides();
        m_gateway.reset();
        m_sandbox.reset();
    }

    void clientAndDiscoveryRules_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QStringList>("localIpv4");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("discover");
        // Two LAN addresses in system order. In every row that has them, the client is expected to
        // be the first; with none, the fixed fallback in the third column.
        const QStringList lan{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
        QTest::newRow("every address, first in system order") << QString() << lan << "192.168.1.20" << true;
        QTest::newRow("one LAN address") << "192.168.1.20" << lan << "192.168.1.20" << true;
        // Discovery is expected only when there is some IPv4 address and the server is not bound
        // to loopback, IPv4 or IPv6.
        QTest::newRow("no IPv4 address") << QString() << QStringList() << "192.168.1.1" << false;
        QTest::newRow("loopback only") << "127.0.0.1" << lan << "192.168.1.20" << false;
        QTest::newRow("IPv6 loopback only") << "::1" << lan << "192.168.1.20" << false;
    }
    void clientAndDiscoveryRules()
    {
        QFETCH(QString, listen);
        QFETCH(QStringList, localIpv4);
        QFETCH(QString, client);
        QFETCH(bool, discover);
        // portMappingClient depends only on the address list; the listen address matters only for
        // mayDiscoverRouter.
        QCOMPARE(portMappingClient(localIpv4), client);
        QCOMPARE(mayDiscoverRouter(QHostAddress(listen), localIpv4), discover);
    }

    void routerAnswers_data()
    {
        QTest::addColumn<Answer>("tcp");
        QTest::addColumn<Answer>("udp");
        QTest::addColumn<QString>("notice"); // empty: both mapped
        QTest::newRow("both accepted") << Answer::Accept << Answer::Accept << QString();
        QTest::newRow("TCP in conflict") << Answer::Conflict << Answer::Accept
                                         << "the TCP mapping failed (718 ConflictInMappingEntry)";
        QTest::newRow("UDP in conflict") << Answer::Accept << Answer::Conflict
                                         << "the UDP mapping failed (718 ConflictInMappingEntry)";
        // Failures of both protocols share one notice, TCP first, joined by a semicolon.
        QTest::newRow("both in conflict") << Answer::Conflict << Answer::Conflict
                                          << "the TCP mapping failed (718 ConflictInMappingEntry); "
                                             "the UDP mapping failed (718 ConflictInMappingEntry)";
        // The 500 page stores nothing, so the lookup that follows gets 714, and the notice names
        // that code.
        QTest::newRow("UDP error without a fault body") << Answer::Accept << Answer::ErrorWithoutFault
                                                        << "the router did not confirm the UDP mapping (714 NoSuchEntryInArray)";
        // The add is confirmed, but the lookup shows another client, so the notice reports who
        // holds the mapping.
        QTest::newRow("TCP held for another client") << Answer::HoldForOtherClient << Answer::Accept
                                                     << "the router holds the TCP mapping as 192.168.1.99:18765 (enabled: 1)";
    }
    void routerAnswers()
    {
        QFETCH(Answer, tcp);
        QFETCH(Answer, udp);
        QFETCH(QString, notice);
        // TCP and UDP answered independently.
        m_gateway->answers = {{QStringLiteral("TCP"), tcp}, {QStringLiteral("UDP"), udp}};
        RouterPortMapping mapping;
        mapping.setRootDescriptionUrl(m_gateway->url());
        QSignalSpy finished(&mapping, &RouterPortMapping::finished);

        // runTask drives ensure to completion; the result is expected true only when both
        // protocols end up mapped.
        const bool mapped = runTask(mapping.ensure(18765, QStringLiteral("192.168.1.20")));

        const QList<LocalGateway::Call> additions = m_gateway->additions();
        // Always two additions, TCP then UDP, so a TCP failure does not stop the UDP request.
        QCOMPARE(additions.size(), 2);
        const char *protocols[] = {"TCP", "UDP"};
        const char *descriptions[] = {"Norvale Desktop Sync", "Norvale Desktop Sync UDP"};
        for (int i = 0; i < 2; ++i) {
            const QHash<QString, QString> &arguments = additions[i].arguments;
            QCOMPARE(arguments.value(QStringLiteral("NewProtocol")), QLatin1String(protocols[i]));
            QCOMPARE(arguments.value(QStringLiteral("NewExternalPort")), QStringLiteral("18765"));
            QCOMPARE(arguments.value(QStringLiteral("NewInternalPort")), QStringLiteral("18765"));
            QCOMPARE(arguments.value(QStringLiteral("NewInternalClient")), QStringLiteral("192.168.1.20"));
            QCOMPARE(arguments.value(QStringLiteral("NewEnabled")), QStringLiteral("1"));
            QCOMPARE(arguments.value(QStringLiteral("NewPortMappingDescription")), QLatin1String(descriptions[i]));
            // Lease 0 and an empty remote host: a permanent mapping for any remote side.
            QCOMPARE(arguments.value(QStringLiteral("NewLeaseDuration")), QStringLiteral("0"));
            QCOMPARE(arguments.value(QStringLiteral("NewRemoteHost")), QString());
        }
        QCOMPARE(mapped, notice.isEmpty());
        // finished fires exactly once and carries the same result ensure returned.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), mapped);
        if (mapped) {
            // The success line reads external port, arrow, then client:internal port.
            QCOMPARE(logLines(kSuccess), QStringList{kSuccess + QStringLiteral("18765 -> 192.168.1.20:18765")});
            QVERIFY(logLines(kNotice).isEmpty());
        } else {
            QCOMPARE(logLines(kNotice), QStringList{kNotice + notice});
            QVERIFY(logLines(kSuccess).isEmpty());
        }
    }

    void noRouter_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("notice");
        QTest::newRow("nothing listening") << "refused" << "no router answered at ";
        QTest::newRow("listener that never answers") << "silent" << "no router answered at ";
        QTest::newRow("UPnP device that is no router") << "media" << "offers no WAN connection service";
    }
    void noRouter()
    {
        QFETCH(QString, kind);
        QFETCH(QString, notice);
        // Stays in scope so the silent case keeps a listener that takes connections but never
        // answers.
        QTcpServer silent;
        QString url = m_gateway->url();
        // refused and silent each get a port of their own; refused closes it again, so the connect
        // is turned away.
        if (kind != QLatin1String("media")) {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            url = QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(silent.serverPort());
            if (kind == QLatin1String("refused"))
                silent.close();
        }
        // Matters only for media, where the gateway itself answers with a device that lacks the
        // WAN service.
        m_gateway->withWanService = false;
        RouterPortMapping mapping;
        mapping.setRootDescriptionUrl(url);
        QSignalSpy finished(&mapping, &RouterPortMapping::finished);
        // Counts event-loop turns every 20 ms while the attempt runs.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);
        QElapsedTimer clock;
        clock.start();

        // start, unlike ensure, returns before the attempt ends; the result arrives through
        // finished.
        mapping.start(18765, QHostAddress::LocalHost, {QStringLiteral("192.168.1.20")});
        if (kind == QLatin1String("silent"))
            QCOMPARE(finished.size(), 0); // the attempt waits off the loop

        // Up to 60 s, since the library waits seconds on the silent listener.
        QVERIFY(waitFor([&] { return finished.size() == 1; }, 60000));
        QCOMPARE(finished.first().first().toBool(), false);
        const QStringList notices = logLines(kNotice);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(notice), qPrintable(notices.first()));
        QVERIFY(logLines(kSuccess).isEmpty());
        // No add request reaches the gateway in any of the three cases.
        QVERIFY(m_gateway->additions().isEmpty());
        // The library waits seconds for the silent one; had that wait run on the loop, the ticker would have
        // fired at most once after it.
        if (kind == QLatin1String("silent"))
            QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
    }

    void serverMapsItsBoundPortWithoutWaiting()
    {
        setUnreachableCloud();
        // 300 ms on every gateway answer, so a start that waited for the mapping would return only
        // after calls were recorded.
        m_gateway->answerDelayMs = 300;
        SyncServer server;
        server.setListenAddress(QHostAddress::LocalHost);
        server.portMapping()->setRootDescriptionUrl(m_gateway->url());
        QSignalSpy finished(server.portMapping(), &RouterPortMapping::finished);
        QVERIFY(runTask(server.start(m_sandbox->root(), {}, 0, kToken)));
        // Started, and the router has not answered yet: the start did not wait for it.
        QVERIFY(m_gateway->calls.isEmpty());

        QVERIFY(waitFor([&] { return finished.size() == 1; }, 30000));
        QCOMPARE(finished.first().first().toBool(), true);
        const QString port = QString::number(server.port());
        // The client the server is expected to send, derived the same way from this machine's
        // addresses.
        const QString client = portMappingClient(getLocalIpAddresses());
        const QList<LocalGateway::Call> additions = m_gateway->additions();
        QCOMPARE(additions.size(), 2);
        for (const LocalGateway::Call &call : additions) {
            QCOMPARE(call.arguments.value(QStringLiteral("NewExternalPort")), port);
            QCOMPARE(call.arguments.value(QStringLiteral("NewInternalPort")), port);
            QCOMPARE(call.arguments.value(QStringLiteral("NewInternalClient")), client);
        }
        QCOMPARE(logLines(kSuccess), QStringList{kSuccess + QStringLiteral("%1 -> %2:%1").arg(port, client)});
        runTask(server.stop());
    }

    void loopbackServerLooksForNoRouter()
    {
        setUnreachableCloud();
        SyncServer server;
        // No root description URL is set here. Bound to loopback, finished has already fired with
        // false by the time start returns.
        server.setListenAddress(QHostAddress::LocalHost);
        QSignalSpy finished(server.portMapping(), &RouterPortMapping::finished);
        QVERIFY(runTask(server.start(m_sandbox->root(), {}, 0, kToken)));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(logLines(kNotice), QStringList{kNotice + QStringLiteral("the server listens on 127.0.0.1 only; nothing to map")});
        runTask(server.stop());
    }

    void serverGoneWhileTheRouterAnswers()
    {
        setUnreachableCloud();
        // 400 ms per answer keeps the mapping in flight while the server stops and is destroyed.
        m_gateway->answerDelayMs = 400;
        auto server = std::make_unique<SyncServer>();
        server->setListenAddress(QHostAddress::LocalHost);
        server->portMapping()->setRootDescriptionUrl(m_gateway->url());
        QVERIFY(runTask(server->start(m_sandbox->root(), {}, 0, kToken)));
        // Read before the server goes away, for matching the success line later.
        const QString port = QString::number(server->port());
        runTask(server->stop());
        server.reset();

        // The attempt goes on without the server and still reports its outcome.
        QVERIFY(waitFor([] { return !logLines(kSuccess).isEmpty(); }, 30000));
        QCOMPARE(m_gateway->additions().size(), 2);
        QVERIFY(logLines(kSuccess).first().startsWith(kSuccess + port + QStringLiteral(" -> ")));
    }

    // A real router daemon, alone in a user and network namespace (so the mappings it writes into the firewall
    // stay there), answering on that namespace's 127.0.0.1. This program runs again inside to ask it.
    void routerDaemonInNamespace()
    {
        // Set only inside the namespace, by run.sh; there this test talks to the daemon instead of
        // setting it up.
        const QString insideUrl = qEnvironmentVariable("NV_TEST_ROUTER_URL");
        if (!insideUrl.isEmpty()) {
            askRouterDaemon(insideUrl);
            return;
        }
        const QString unshare = findProgram(QStringLiteral("unshare"));
        const QString ip = findProgram(QStringLiteral("ip"));
        const QString nft = findProgram(QStringLiteral("nft"));
        const QString daemon = findProgram(QStringLiteral("miniupnpd"));
        if (unshare.isEmpty() || ip.isEmpty() || nft.isEmpty() || daemon.isEmpty())
            QSKIP("needs unshare, ip, nft and miniupnpd");
        // Holds the rules, config, script, pid file, lease file and daemon log, and is removed
        // when the test ends.
        QTemporaryDir dir;
        // An nftables table holding the empty chains the daemon config names, for the daemon to
        // add its rules to.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("rules.nft")),
                          "table inet filter {\n chain forwardUPnP { }\n chain UPnP { }\n chain UPnP-Postrouting { }\n}\n"));
        // WAN side wan0, control on the loopback at port 5555, NAT-PMP off. secure_mode is off so
        // a mapping may name a client other than the requester, which the conflict step needs.
        // Only ports 1024-65535 are allowed.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("router.conf")),
                          "ext_ifname=wan0\nlistening_ip=lo\nhttp_port=5555\nenable_natpmp=no\nsecure_mode=no\n"
                          "system_uptime=yes\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\nlease_file="
                              + dir.filePath(QStringLiteral("leases")).toUtf8()
                              + "\nupnp_table_name=filter\nupnp_nat_table_name=filter\nupnp_forward_chain=forwardUPnP\n"
                                "upnp_nat_chain=UPnP\nupnp_nat_postrouting_chain=UPnP-Postrouting\n"
                                "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n"));
        // The daemon refuses a private address on its WAN side; that link leads nowhere. The namespace's first
        // process is the shell, so every process in it ends with the shell.
        const QByteArray script = R"(set -e
dir=$(dirname "$0")
"$IP" link set lo up
"$IP" link add lan0 type veth peer name lan1
"$IP" link add wan0 type veth peer name wan1
"$IP" addr add 192.168.77.2/24 dev lan0
"$IP" addr add 11.22.33.44/24 dev wan0
for link in lan0 lan1 wan0 wan1; do "$IP" link set "$link" up; done
"$NFT" -f "$dir/rules.nft"
echo "namespace ready"
"$DAEMON" -f "$dir/router.conf" -d -P "$dir/router.pid" > "$dir/router.log" 2>&1 &
NV_TEST_ROUTER_URL=http://127.0.0.1:5555/rootDesc.xml "$1" routerDaemonInNamespace
)";
        // Run by sh inside the namespaces, the script brings up a LAN link and a WAN link, loads
        // the rules, then prints the readiness marker. It then starts the daemon in the background
        // and reruns this program for this test function alone.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("run.sh")), script));
        QProcess process;
        // The script reads the tool paths from IP, NFT and DAEMON.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("IP"), ip);
        environment.insert(QStringLiteral("NFT"), nft);
        environment.insert(QStringLiteral("DAEMON"), daemon);
        process.setProcessEnvironment(environment);
        // A user namespace mapped to root, plus network and pid namespaces; --fork starts sh as
        // the pid namespace's first process, and --kill-child ties it to unshare.
        process.start(unshare, {QStringLiteral("--map-root-user"), QStringLiteral("--net"), QStringLiteral("--pid"),
                                QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("sh"),
                                dir.filePath(QStringLiteral("run.sh")), QCoreApplication::applicationFilePath()});
        QVERIFY(process.waitForStarted());
        // Up to 120 s for setup, the daemon and the inner run; killed if longer.
        const bool ended = process.waitForFinished(120000);
        if (!ended)
            process.kill();
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // set -e stops the script at the first failing setup step, so a missing marker means this
        // host gave no network namespace; that is a skip, not a failure.
        if (!out.contains("namespace ready"))
            QSKIP(qPrintable(QStringLiteral("no network namespace here: ") + QString::fromUtf8(err.trimmed())));
        // Both streams plus the daemon's own log, shown if either check below fails.
        const QByteArray report = out + err + "\n--- router log ---\n" + readFile(dir.filePath(QStringLiteral("router.log")));
        QVERIFY2(ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, report.constData());
        // Exit code 0 alone would also follow a skip inside, so the inner QTest output must show
        // this function passed.
        QVERIFY2(out.contains("PASS   : TestRouterPortMapping::routerDaemonInNamespace()"), report.constData());
    }

private:
    void askRouterDaemon(const QString &url)
    {
        // The daemon starts in the background; wait up to 20 s until it accepts connections on
        // 5555.
        QVERIFY(waitFor([] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 5555);
            return probe.waitForConnected(200);
        }, 20000));
        const QString client = portMappingClient(getLocalIpAddresses());
        // Inside the namespace the expected client is the lan0 address run.sh assigns.
        QCOMPARE(client, QStringLiteral("192.168.77.2"));
        RouterPortMapping mapping;
        mapping.setRootDescriptionUrl(url);

        // A free port: both mappings land in the daemon's table as asked.
        QVERIFY(runTask(mapping.ensure(40001, client)));
        QCOMPARE(logLines(kSuccess), QStringList{kSuccess + QStringLiteral("40001 -> 192.168.77.2:40001")});
        // Read back straight through the library, bypassing the mapping code.
        const HeldMapping tcp = heldMapping(url, 40001, "TCP");
        const HeldMapping udp = heldMapping(url, 40001, "UDP");
        QCOMPARE(tcp.result, UPNPCOMMAND_SUCCESS);
        QCOMPARE(udp.result, UPNPCOMMAND_SUCCESS);
        QCOMPARE(tcp.client, client);
        QCOMPARE(tcp.port, QStringLiteral("40001"));
        QCOMPARE(tcp.description, QStringLiteral("Norvale Desktop Sync"));
        QCOMPARE(tcp.enabled, QStringLiteral("1"));
        QCOMPARE(udp.client, client);
        QCOMPARE(udp.description, QStringLiteral("Norvale Desktop Sync UDP"));

        // A TCP port another PC holds: the daemon refuses it, the UDP one is still mapped, and the log says so.
        UPNPUrls urls;
        IGDdatas data;
        std::memset(&urls, 0, sizeof urls);
        std::memset(&data, 0, sizeof data);
        char lan[64] = {};
        QCOMPARE(UPNP_GetIGDFromUrl(url.toUtf8().constData(), &urls, &data, lan, sizeof lan), 1);
        // Maps TCP 40002 for another LAN host first, allowed since secure_mode is off, so the
        // later request for the same port and protocol conflicts.
        const int taken = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, "40002", "40002", "192.168.77.50",
                                              "other PC", "TCP", nullptr, "0");
        FreeUPNPUrls(&urls);
        QCOMPARE(taken, UPNPCOMMAND_SUCCESS);
        // ensure now fails: TCP conflicts while UDP 40002 is still free.
        QVERIFY(!runTask(mapping.ensure(40002, client)));
        // Only one notice line has been logged in this inner process, the one for the TCP
        // conflict.
        QCOMPARE(logLines(kNotice), QStringList{kNotice + QStringLiteral("the TCP mapping failed (718 ConflictInMappingEntry)")});
        // The other host keeps its TCP mapping, and the UDP one belongs to this client.
        QCOMPARE(heldMapping(url, 40002, "TCP").client, QStringLiteral("192.168.77.50"));
        QCOMPARE(heldMapping(url, 40002, "UDP").client, client);
    }
};

// QTest's main also takes the function name run.sh passes, so the inner run executes
// routerDaemonInNamespace alone.
QTEST_GUILESS_MAIN(TestRouterPortMapping)
#include "tst_RouterPortMapping.moc"
