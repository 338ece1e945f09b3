#include "controlcommands.h"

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
