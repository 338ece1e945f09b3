#include "controlcommands.h"

#include "commands.h"

#include <QSet>
#include <QtTest>

using ControlCommands::Command;

class TestControlCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every command has one entry, and its wire name leads back to it: a missing or doubled
    // entry would send one command's reply to another's handler.
    void everyCommandOnceAndItsNameLeadsBack()
    {
        QSet<int> seen;
        QSet<QString> names;
        for (const ControlCommands::Entry& entry : ControlCommands::kTable) {
            QVERIFY2(!seen.contains(static_cast<int>(entry.command)), entry.name);
            seen.insert(static_cast<int>(entry.command));
            QVERIFY2(!names.contains(QLatin1String(entry.name)), entry.name);
            names.insert(QLatin1String(entry.name));
            QCOMPARE(ControlCommands::fromName(QLatin1String(entry.name)), std::optional<Command>(entry.command));
        }
        QCOMPARE(seen.size(), static_cast<int>(Command::Event) + 1);
    }

    // The service's list is the protocol: every name the application sends is a command there, and a
    // command the application may resend with an administrator's token is one strict mode guards.
    // Only the service's pushes ("logEntry", "event") are not requests.
    void everyCommandSentIsOneTheServiceKnows()
    {
        for (const ControlCommands::Entry& entry : ControlCommands::kTable) {
            if (entry.command == Command::LogEntry || entry.command == Command::Event) {
                QVERIFY2(velnord::uicommunicator::FindCommand(entry.name) == nullptr, entry.name);
                continue;
            }
            const velnord::uicommunicator::CommandInfo* info = velnord::uicommunicator::FindCommand(entry.name);
            QVERIFY2(info != nullptr, entry.name);
            if (entry.traits & ControlCommands::AdminRetry)
                QVERIFY2(info->strictGuarded, entry.name);
        }
    }

    void unknownNamesAreNotCommands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("other case") << QStringLiteral("GetState");
        QTest::newRow("prefix") << QStringLiteral("getStat");
        QTest::newRow("blank after") << QStringLiteral("getState ");
        QTest::newRow("set prefix only") << QStringLiteral("setSomething");
    }

    void unknownNamesAreNotCommands()
    {
        QFETCH(QString, name);
        QCOMPARE(ControlCommands::fromName(name), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestControlCommands)

#include "tst_controlcommands.moc"
