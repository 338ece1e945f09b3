// CPU of the statistics poll: the communicator connected and idle to an
// in-process service (on its own thread) for a while, answering "getStatistic"
// once a second with a realistic record, fed into a FiltersModel as the start
// screen does. Prints the main thread's CPU time as a share of one core
// (target under 1 %). Usage: bench_app_statisticpoll [seconds, default 60]

#include "filtersmodel.h"
#include "servicecommunicator.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

// Counts only the thread that calls it. Both readings must be taken on the main thread for their
// difference to mean anything.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Covers all threads, so the in-process service is included here, unlike in threadCpuSeconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The counts agree with each other: 55 by continent plus 50, 20 and 15 by category make the 140
// blocked requests.
QJsonObject statisticRecord()
{
    QJsonObject geo{{"Africa", 3}, {"Asia", 12}, {"Europe", 40}};
    QJsonObject extra;
    for (int i = 0; i < 5; ++i)
        extra.insert(QStringLiteral("*.corp%1 -> 10.0.0.%1").arg(i), 10 * i);
    return QJsonObject{{"command", "getStatistic"},
                       {"statistic", QJsonObject{{"totalRequests", 123456}, {"blockedRequests", 140},
                                                 {"blockedByBasic", 50}, {"blockedByFamily", 20},
                                                 {"blockedByMedia", 15}, {"processedByOwnDNS", 120000},
                                                 {"blockedByGeo", geo}, {"processedByExtraDNS", extra}}}};
}

// The service side, living on its own thread.
class Service : public QObject
{
public:
    // Both atomics are written on the service's thread and read on the main thread.
    std::atomic<quint16> port{0};
    std::atomic<int> requests{0};

    // Must run on the service's thread, after moveToThread: the server becomes a child of this
    // object, and a child must be created in its parent's thread.
    void start()
    {
        m_server = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this);
        // Port 0 lets the system choose a free port, which serverPort() reports once listening has
        // begun.
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            // Takes every waiting connection, in case more than one is pending when the signal
            // arrives.
            while (QWebSocket* client = m_server->nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QWebSocket::textMessageReceived, client, [this, client](const QString& text) {
                    // Counts each text message, whatever its command, so the requests served can
                    // exceed the statistics answered.
                    ++requests;
                    const QString command = QJsonDocument::fromJson(text.toUtf8()).object().value("command").toString();
                    if (command == QLatin1String("getStatistic"))
                        client->sendTextMessage(m_reply);
                });
            }
        });
        port = m_server->serverPort();
    }

private:
    QWebSocketServer* m_server = nullptr;
    // Serialized once, when the object is constructed, so that answering costs only the send.
    // Compact JSON holds no line breaks, which leaves the final newline as the only one.
    const QString m_reply = QString::fromUtf8(QJsonDocument(statisticRecord()).toJson(QJsonDocument::Compact)) + '\n';
};

void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(silent);
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 60;

    QThread serviceThread;
    Service service;
    service.moveToThread(&serviceThread);
    serviceThread.start();
    // Blocks until start() has finished, so the port is known on the next line. The service's
    // event loop must already be running, and a blocking call to the caller's own thread would
    // deadlock.
    QMetaObject::invokeMethod(&service, [&service] { service.start(); }, Qt::BlockingQueuedConnection);
    // Set before the communicator is constructed, so that the port is in place from its first
    // connection attempt.
    qputenv("SERVICE_PORT", QByteArray::number(service.port.load()));

    ServiceCommunicator communicator;
    FiltersModel model;
    int updates = 0;
    QObject::connect(&communicator, &ServiceCommunicator::statisticChanged, &model, [&](const QVariantMap& st) {
        model.restoreState(st);
        ++updates;
    });

    double threadStart = 0, processStart = 0;
    // The CPU readings start at the connection, which leaves start-up and connecting out of the
    // figures. The run's length is counted from here too.
    QObject::connect(&communicator, &ServiceCommunicator::connected, &app, [&] {
        threadStart = threadCpuSeconds();
        processStart = processCpuSeconds();
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    });
    // Ends the run when no connection comes: after 70 s with the default 60. No update has been
    // counted then, and the exit code is 1.
    QTimer::singleShot((seconds + 10) * 1000, &app, &QCoreApplication::quit); // never connected

    app.exec();
    // Read before the shutdown below, so that closing the sockets and ending the thread are not
    // counted.
    const double mainCpu = threadCpuSeconds() - threadStart;
    const double processCpu = processCpuSeconds() - processStart;
    // The service's sockets belong to its thread: close them there.
    QMetaObject::invokeMethod(&service, [&service] { qDeleteAll(service.children()); },
                              Qt::BlockingQueuedConnection);
    // The thread has to be finished before its QThread object is destroyed at the end of main,
    // hence the wait.
    serviceThread.quit();
    serviceThread.wait();

    std::printf("statistics poll over %d s: %d updates, %d requests served\n", seconds, updates, service.requests.load());
    // CPU seconds over the run's length: 0.3 s in 60 s is 0.5 % of one core.
    std::printf("client (main thread) CPU: %.3f s = %.3f %% of one core (target < 1 %%)\n", mainCpu,
                100.0 * mainCpu / seconds);
    std::printf("whole process (client + in-process service) CPU: %.3f s = %.3f %% of one core\n", processCpu,
                100.0 * processCpu / seconds);
    // Success depends on at least one statistic having reached the model, not on meeting the CPU
    // target.
    return updates > 0 ? 0 : 1;
}
