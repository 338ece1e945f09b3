// The English and German catalogues as built by lrelease: the slips of the
// source texts never reach a user, and the German help keeps its texts.

#include "utils.h"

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
        QTest::newRow("en inactive") << "en" << "AppState" << "Velnor inactiv" << "Velnor inactive";
        QTest::newRow("en split dns") << "en" << "FiltersModel" << "Split DNS" << "Split DNS";
        QTest::newRow("en help title") << "en" << "ScreenHelp" << "Was machen Trackingnetzwerke?"
                                       << "What do tracking networks do?";
        QTest::newRow("de inactive") << "de" << "AppState" << "Velnor inactiv" << "Velnor inaktiv";
        QTest::newRow("de split dns") << "de" << "FiltersModel" << "Split DNS" << "Split DNS";
        QTest::newRow("de social networks") << "de" << "ScreenHelp"
                                            << "Warum melden sich viele Menschen von Solzialen Netzwerken ab?"
                                            << "Warum melden sich viele Menschen von Sozialen Netzwerken ab?";
        QTest::newRow("de summary") << "de" << "FiltersModel" << "Summary" << "Zusammenfassung";
        QTest::newRow("de activity menu") << "de" << "MainMenu" << "Activity" << "Aktivität";
        QTest::newRow("de blocked only") << "de" << "ScreenActivity" << "Blocked only" << "Nur blockierte";
        QTest::newRow("de retention") << "de" << "ScreenSettings" << "7 days" << "7 Tage";
        QTest::newRow("de tray quit") << "de" << "main" << "Quit" << "Beenden";
        QTest::newRow("de tray pause") << "de"
                                       << "main"
                                       << "Pause for 5 minutes"
                                       << "5 Minuten pausieren";
        QTest::newRow("de paused title") << "de"
                                         << "AppState"
                                         << "Paused until %1"
                                         << "Pausiert bis %1";
        QTest::newRow("de user row") << "de"
                                     << "FiltersModel"
                                     << "Your block list"
                                     << "Ihre Sperrliste";
        QTest::newRow("de switch failed") << "de"
                                          << "ScreenStart"
                                          << "Protection could not be switched on: %1"
                                          << "Schutz konnte nicht eingeschaltet werden: %1";
        QTest::newRow("de approval needed") << "de"
                                            << "ScreenStart"
                                            << "An administrator's approval is needed for this change"
                                            << "Für diese Änderung ist die Zustimmung eines Administrators nötig";
        QTest::newRow("en refusal") << "en"
                                    << "UserLists"
                                    << "A domain name has no empty parts between dots."
                                    << "A domain name has no empty parts between dots.";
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

    // Every locale but German reads the English catalogue, so the source texts
    // (German slips among them) never reach a user.
    void fallbackForLocalesWithoutACatalogue_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("C") << "C"
                           << "Velnor inactive";
        QTest::newRow("French") << "fr_FR"
                                << "Velnor inactive";
        QTest::newRow("Japanese") << "ja_JP"
                                  << "Velnor inactive";
        QTest::newRow("British") << "en_GB"
                                 << "Velnor inactive";
        QTest::newRow("German") << "de_DE"
                                << "Velnor inaktiv";
        QTest::newRow("Austrian") << "de_AT"
                                  << "Velnor inaktiv";
    }
    void fallbackForLocalesWithoutACatalogue()
    {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        QTranslator translator;
        QVERIFY(translator.load(Utils::catalogueLocale(QLocale(locale)), QStringLiteral("velnor"), QStringLiteral("-"),
                                QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        QCOMPARE(translator.translate("AppState", "Velnor inactiv"), shown);
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
