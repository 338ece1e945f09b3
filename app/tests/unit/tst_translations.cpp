// The English and German catalogues as built by lrelease: the slips of the
// source texts never reach a user, and the German help keeps its texts.

#include <QTranslator>
#include <QtTest>

class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void catalogue_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en inactive") << "en" << "ScreenStart" << "Velnor inactiv" << "Velnor inactive";
        QTest::newRow("en split dns") << "en" << "ScreenStart" << "Split DNS" << "Split DNS";
        QTest::newRow("en help title") << "en" << "ScreenHelp" << "Was machen Trackingnetzwerke?"
                                       << "What do tracking networks do?";
        QTest::newRow("de inactive") << "de" << "ScreenStart" << "Velnor inactiv" << "Velnor inaktiv";
        QTest::newRow("de split dns") << "de" << "ScreenStart" << "Split DNS" << "Split DNS";
        QTest::newRow("de social networks") << "de" << "ScreenHelp"
                                            << "Warum melden sich viele Menschen von Solzialen Netzwerken ab?"
                                            << "Warum melden sich viele Menschen von Sozialen Netzwerken ab?";
        QTest::newRow("de summary") << "de" << "FiltersModel" << "Summary" << "Zusammenfassung";
        QTest::newRow("de tray quit") << "de" << "main" << "Quit" << "Beenden";
    }
    void catalogue()
    {
        QFETCH(QString, language);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QTranslator translator;
        QVERIFY(translator.load(QLocale(language), QStringLiteral("velnor"), QStringLiteral("-"),
                                QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), shown);
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
