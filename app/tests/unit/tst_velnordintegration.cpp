// The communicator against the real velnord: connect, switch a filter, store a
// split-DNS rule and see DNS queries counted. Skips when VELNORD_BINARY is not
// set or names no file. DNS queries may fail to resolve (no upstream resolver
// here): only their counting is asserted.

#include "extradnsserversmodel.h"
#include "servicecommunicator.h"
#include "servicecommunicatorprivate.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

QByteArray lengthPrefixed(const QByteArray& bytes)
{
    return QByteArray(1, char(bytes.size())) + bytes;
}

// A well-formed DNSCrypt server stamp (DNSSEC, no logs) naming a loopback
// address where nothing answers.
QString unreachableStamp()
{
    QByteArray stamp;
    stamp.append(char(0x01));
    stamp.append(QByteArray("\x03\0\0\0\0\0\0\0", 8));
    stamp.append(lengthPrefixed("127.0.0.1:" + QByteArray::number(freeUdpPort())));
    QByteArray key(32, '\0');
    for (char& byte : key)
        byte = char(QRandomGenerator::global()->bounded(256));
    stamp.append(lengthPrefixed(key));
    stamp.append(lengthPrefixed("2.dnscrypt-cert.velnor.test"));
    return QStringLiteral("sdns://")
        + QString::fromLatin1(stamp.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A standard query for name, type A, recursion desired.
QByteArray dnsQuery(quint16 id, const QByteArray& name)
{
    QByteArray query;
    query.append(char(id >> 8)).append(char(id & 0xff));
    query.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QByteArray& label : name.split('.'))
        query.append(lengthPrefixed(label));
    query.append('\0');
    query.append("\x00\x01\x00\x01", 4);
    return query;
}

} // namespace

class TestVelnordIntegration : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QProcess m_service;
    quint16 m_uiPort = 0;
    quint16 m_dnsPort = 0;

private Q_SLOTS:
    void initTestCase()
    {
        const QString binary = qEnvironmentVariable("VELNORD_BINARY");
        if (binary.isEmpty() || !QFileInfo(binary).isFile())
            QSKIP("VELNORD_BINARY is not set or names no file");
        QVERIFY(m_dir.isValid());

        // A private copy: config.ini and the log file are written beside it.
        const QString copy = m_dir.filePath(QStringLiteral("velnord"));
        QVERIFY(QFile::copy(binary, copy));
        QFile(copy).setPermissions(QFile(binary).permissions());

        m_uiPort = freeTcpPort();
        m_dnsPort = freeUdpPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   QStringLiteral(VELNOR_SOURCE_DIR "/tools:") + env.value(QStringLiteral("PATH")));
        m_service.setProcessEnvironment(env);
        m_service.setWorkingDirectory(m_dir.path());
        m_service.setProcessChannelMode(QProcess::ForwardedChannels);
        m_service.start(copy, {QStringLiteral("run"), QStringLiteral("--listen-address"),
                               QStringLiteral("127.0.0.1:%1").arg(m_dnsPort), QStringLiteral("--ui-listen-address"),
                               QStringLiteral("127.0.0.1:%1").arg(m_uiPort),
                               QStringLiteral("--default-dns-crypt-stamp"), unreachableStamp()});
        QVERIFY2(m_service.waitForStarted(5000), qPrintable(m_service.errorString()));
        qputenv("SERVICE_HOST", "127.0.0.1");
        qputenv("SERVICE_PORT", QByteArray::number(m_uiPort));
        qputenv("SERVICE_FOLDER", m_dir.path().toUtf8());
    }

    void settingsReachTheService()
    {
        ExtraDnsServersModel rules;
        const QString rule = rules.changeStateAddEntry(QStringLiteral("*.corp.velnor.test"), QStringLiteral("127.0.0.1"));
        {
            ServiceCommunicator communicator;
            QSignalSpy connected(&communicator, &ServiceCommunicator::connected);
            QSignalSpy filters(&communicator, &ServiceCommunicator::isMediaFilterOnChanged);
            QVERIFY(connected.wait(15000));
            QVERIFY(filters.wait(5000));
            const bool media = communicator.isMediaFilterOn();

            communicator.setFamilyFilterOn(true);
            communicator.setMediaFilterOn(!media);
            QSignalSpy extra(&communicator, &ServiceCommunicator::extraDnsServersConfigurationChanged);
            communicator.setExtraDnsServersConfiguration(rule);
            // The answer to the load command ("null" or older rules) may come first.
            QTRY_COMPARE_WITH_TIMEOUT(extra.isEmpty() ? QString() : extra.last().first().toString(), rule, 5000);

            // A fresh connection reads everything back.
            ServiceCommunicator second;
            QSignalSpy family(&second, &ServiceCommunicator::isFamilyFilterOnChanged);
            QSignalSpy secondExtra(&second, &ServiceCommunicator::extraDnsServersConfigurationChanged);
            QVERIFY(QSignalSpy(&second, &ServiceCommunicator::connected).wait(5000));
            QTRY_VERIFY_WITH_TIMEOUT(!family.isEmpty() && !secondExtra.isEmpty(), 5000);
            QCOMPARE(second.isFamilyFilterOn(), true);
            QCOMPARE(second.isMediaFilterOn(), !media);
            QCOMPARE(second.isBasicFilterOn(), true);
            rules.restoreState(second.extraDnsServersConfiguration());
            QCOMPARE(rules.rowCount(), 1);
            QCOMPARE(rules.data(rules.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("*.corp.velnor.test"));
        }
    }

    // With the history off the counts are those since the service started, every query received
    // (with it on they are today's answered lookups from the history).
    void dnsQueriesAreCounted()
    {
        ServiceCommunicator communicator;
        QSignalSpy statistic(&communicator, &ServiceCommunicator::statisticChanged);
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(15000));
        QTRY_COMPARE_WITH_TIMEOUT(communicator.historyDays(), 7, 5000);
        communicator.setHistoryDays(0);
        QTRY_COMPARE_WITH_TIMEOUT(communicator.historyDays(), 0, 5000);
        statistic.clear();
        QVERIFY(statistic.wait(5000));
        const quint64 before = communicator.statistic().value("totalRequests").toULongLong();

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const QHostAddress service(QHostAddress::LocalHost);
        QCOMPARE(client.writeDatagram(dnsQuery(0x1234, "example.org"), service, m_dnsPort), qint64(29));
        QVERIFY(client.writeDatagram(dnsQuery(0x4321, "www.velnor.test"), service, m_dnsPort) > 0);

        QTRY_VERIFY_WITH_TIMEOUT(communicator.statistic().value("totalRequests").toULongLong() >= before + 2, 15000);
    }

    // In strict mode a change that lowers protection is refused with the
    // user's token; the communicator then asks an administrator for the admin
    // token and makes that one change on a connection of its own. Refused:
    // nothing changes and the settings are reloaded.
    void strictModeAsksAnAdministratorToLower_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::newRow("denied") << false;
        QTest::newRow("approved") << true;
    }
    void strictModeAsksAnAdministratorToLower()
    {
        QFETCH(bool, approve);
        const QString adminTokenPath = m_dir.filePath(QStringLiteral("admin.token"));
        int asked = 0;
        bool grant = approve;
        ServiceCommunicator communicator;
        communicator.d()->setAdminTokenSource([&] {
            ++asked;
            return grant ? Utils::readToken(adminTokenPath) : QByteArray();
        });
        QSignalSpy refused(&communicator, &ServiceCommunicator::adminChangeRefused);
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(15000));
        communicator.setFamilyFilterOn(true);
        communicator.setStrictMode(true);
        QTRY_VERIFY_WITH_TIMEOUT(communicator.isStrictMode(), 5000);
        QCOMPARE(asked, 0); // raising protection asks nobody

        QSignalSpy family(&communicator, &ServiceCommunicator::isFamilyFilterOnChanged);
        communicator.setFamilyFilterOn(false);
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!family.isEmpty(), 5000); // reloaded
        QCOMPARE(communicator.isFamilyFilterOn(), !approve);
        QCOMPARE(refused.size(), approve ? 0 : 1);
        QCOMPARE(communicator.adminApprovalNeeded(), !approve); // the start screen's line
        {
            ServiceCommunicator reader;
            QSignalSpy readFamily(&reader, &ServiceCommunicator::isFamilyFilterOnChanged);
            QVERIFY(readFamily.wait(15000));
            QCOMPARE(reader.isFamilyFilterOn(), !approve);
        }

        // Strict mode itself goes off only with the administrator.
        grant = true;
        communicator.setStrictMode(false);
        QTRY_VERIFY_WITH_TIMEOUT(!communicator.isStrictMode(), 5000);
        QCOMPARE(asked, 2);
    }

    // Quit: "stop" on the communicator's connection ends the real service (exit 0), as SIGTERM
    // did; the application needs no signal, which a user could not send to a root velnord.
    void stopOnTheConnectionEndsTheService()
    {
        ServiceCommunicator communicator;
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(15000));
        QVERIFY(ServiceCommunicator::stopService(5000));
        QVERIFY(m_service.waitForFinished(10000));
        QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_service.exitCode(), 0);
    }

    void cleanupTestCase()
    {
        qunsetenv("SERVICE_PORT");
        qunsetenv("SERVICE_FOLDER");
        if (m_service.state() == QProcess::NotRunning) return;
        m_service.terminate();
        if (!m_service.waitForFinished(10000)) {
            m_service.kill();
            m_service.waitForFinished(3000);
        }
    }
};

QTEST_GUILESS_MAIN(TestVelnordIntegration)
#include "tst_velnordintegration.moc"
