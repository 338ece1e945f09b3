// The English and German catalogues as built by lrelease: the slips of the
// source texts never reach a user, and the German help keeps its texts.

#include "utils.h"

#include <QTranslator>
#include <QtTest>

// Looks texts up in the velnor catalogues under VELNOR_TRANSLATIONS_DIR and compares them with
// what a user should read. Each test runs once per row of its "_data" partner and loads a
// translator of its own, so rows share no catalogue. Plain texts are asked of the translator
// directly. Plural texts go through QCoreApplication, because that is where the count replaces
// "%n". The fallback test first lets Utils::catalogueLocale choose the locale and only then loads.
class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row is one lookup key, context plus source, and the text it must give. The source has
    // to match the catalogue's key character for character, so "Velnor inactiv" keeps its missing
    // letter here. Only the shown column holds the corrected word.
    void catalogue_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en inactive") << "en" << "AppState" << "Velnor inactiv" << "Velnor inactive";
        // Source and result are the same on purpose. QTranslator::translate gives a null string
        // for a key it lacks, so this row passes only if the catalogue really holds the entry.
        QTest::newRow("en split dns") << "en" << "FiltersModel" << "Split DNS" << "Split DNS";
        // The source text is German here, so the English catalogue has to replace the whole
        // sentence, not just mend a word.
        QTest::newRow("en help title") << "en" << "ScreenHelp" << "Was machen Trackingnetzwerke?"
                                       << "What do tracking networks do?";
        QTest::newRow("de inactive") << "de" << "AppState" << "Velnor inactiv" << "Velnor inaktiv";
        QTest::newRow("de split dns") << "de" << "FiltersModel" << "Split DNS" << "Split DNS";
        // "Solzialen" must stay in the source column, since it is part of the key; the German
        // catalogue turns it into "Sozialen".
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
        // "%1" has to survive the lookup, because translate() fills in no arguments. A translation
        // that lost the marker would leave the time nowhere to go.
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
        // QFETCH finds a column by name and type, so a renamed or retyped column must change both
        // here and in the "_data" function.
        QFETCH(QString, language);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QTranslator translator;
        // QTranslator::load joins file name, prefix and locale into names such as velnor-de.qm and
        // tries shorter forms of the locale when a longer one has no file. A catalogue that was
        // not built fails the row here, before any text is compared.
        QVERIFY(translator.load(QLocale(language), QStringLiteral("velnor"), QStringLiteral("-"),
                                QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        // The translator is asked directly and is not installed. QCoreApplication::translate would
        // hand back the source text for a missing key, which would hide a gap in rows such as
        // "Split DNS".
        QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), shown);
    }

    // Counts shown to a person take the plural form of their number, in both
    // catalogues (the English source texts say "(s)").
    void pluralForms_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shown");
        // These four sources are lookup keys and must match the catalogue exactly, "(s)" and line
        // break included. "%n" stands for the count, while "%1" is left for a later arg() call.
        const QString row = QStringLiteral("%n request(s) (%1%)");
        const QString summary = QStringLiteral("%n request(s) of %1 blocked");
        const QString split = QStringLiteral("%n request(s) of %1 processed\nby other Servers");
        // The plural follows "%n", the total, and not "%1", the blocked number, although "%1"
        // comes first in the sentence.
        const QString line = QStringLiteral("%1 of %n request(s) have been blocked by the filters you selected.");
        // Zero takes the plural in English, so 0 gives "0 requests" and only 1 gives "1 request".
        QTest::newRow("en row 0") << "en" << "FiltersModel" << row << 0 << "0 requests (%1%)";
        QTest::newRow("en row 1") << "en" << "FiltersModel" << row << 1 << "1 request (%1%)";
        QTest::newRow("en row 2") << "en" << "FiltersModel" << row << 2 << "2 requests (%1%)";
        QTest::newRow("de row 1") << "de" << "FiltersModel" << row << 1 << "1 Anfrage (%1%)";
        QTest::newRow("de row 2") << "de" << "FiltersModel" << row << 2 << "2 Anfragen (%1%)";
        QTest::newRow("en summary 1") << "en" << "FiltersModel" << summary << 1 << "1 request of %1 blocked";
        // 21 would catch a plural rule that looks at the last digit alone: such a rule would treat
        // 21 like 1 and give "21 request".
        QTest::newRow("en summary 21") << "en" << "FiltersModel" << summary << 21 << "21 requests of %1 blocked";
        QTest::newRow("de summary 1") << "de" << "FiltersModel" << summary << 1 << "1 Anfrage von %1 blockiert";
        QTest::newRow("de summary 21") << "de" << "FiltersModel" << summary << 21 << "21 Anfragen von %1 blockiert";
        QTest::newRow("en split 1") << "en" << "FiltersModel" << split << 1
                                    << "1 request of %1 processed\nby other Servers";
        QTest::newRow("de split 7") << "de" << "FiltersModel" << split << 7
                                    << "7 Anfragen von %1 verarbeitet\nvon anderen Servern";
        QTest::newRow("en start 1") << "en" << "AppState" << line << 1
                                    << "%1 of 1 request has been blocked by the filters you selected.";
        QTest::newRow("en start 3") << "en" << "AppState" << line << 3
                                    << "%1 of 3 requests have been blocked by the filters you selected.";
        // The verb changes with the noun: 1 gives "1 Anfrage wurde", 3 gives "3 Anfragen wurden".
        // Each form therefore has to be a whole sentence in the catalogue.
        QTest::newRow("de start 1") << "de" << "AppState" << line << 1
                                    << "%1 von 1 Anfrage wurde von den ausgewählten Filtern blockiert.";
        QTest::newRow("de start 3") << "de" << "AppState" << line << 3
                                    << "%1 von 3 Anfragen wurden von den ausgewählten Filtern blockiert.";
        // The middle dot is not ASCII, so the key matches only because the test passes its bytes
        // as UTF-8.
        QTest::newRow("en times 1") << "en" << "ScreenLists" << "%1 · %2 · %n time(s)" << 1 << "%1 · %2 · 1 time";
        QTest::newRow("de times 2") << "de" << "ScreenLists" << "%1 · %2 · %n time(s)" << 2 << "%1 · %2 · 2-mal";
        QTest::newRow("en lookups 1") << "en" << "Activity" << "%1: %n lookup(s), %2 blocked" << 1
                                      << "%1: 1 lookup, %2 blocked";
        QTest::newRow("de lookups 2") << "de" << "Activity" << "%1: %n lookup(s), %2 blocked" << 2
                                      << "%1: 2 Anfragen, %2 blockiert";
    }
    void pluralForms()
    {
        QFETCH(QString, language);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(int, count);
        QFETCH(QString, shown);
        QTranslator translator;
        QVERIFY(translator.load(QLocale(language), QStringLiteral("velnor"), QStringLiteral("-"),
                                QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        // QCoreApplication::translate asks only installed translators, so the catalogue has to be
        // installed before the lookup.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // The count does two things: it picks the plural form and it replaces "%n". For the row
        // "de row 2" the key "%n request(s) (%1%)" becomes "2 Anfragen (%1%)". With no entry the
        // result would be "2 request(s) (%1%)", which fails the comparison.
        const QString text = QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData(),
                                                         nullptr, count);
        // Removed before the comparison, because a failing QCOMPARE returns at once, and this
        // local translator must not serve as a catalogue beyond its own row.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(text, shown);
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
        // The region must not matter for German: de_DE and de_AT both expect the German text,
        // while en_GB shares the English one with French, Japanese and C.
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
        // The locale passes through Utils::catalogueLocale before the load. Given fr_FR itself,
        // load() would look for French file names instead of the English catalogue the row
        // expects.
        QVERIFY(translator.load(Utils::catalogueLocale(QLocale(locale)), QStringLiteral("velnor"), QStringLiteral("-"),
                                QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        // The key is the misspelled source. Getting "Velnor inactive" back shows that the English
        // catalogue was read, not merely that some file was loaded.
        QCOMPARE(translator.translate("AppState", "Velnor inactiv"), shown);
    }
};

// A QCoreApplication without a GUI is enough here, but pluralForms() does need that application
// object to install its translator.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
