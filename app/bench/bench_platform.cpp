// Costs of the platform integration, printed as figures and ratios:
//  1. one pass of the settings check (FirefoxChecker and ChromiumChecker) over
//     20 Firefox profiles and 4 Chromium installations in a private data
//     location, against the bare cost of reading the same files and against
//     running the expression over each whole prefs.js (target: the pass under
//     5 ms);
//  2. the process's CPU while an UpdatesChecker sits idle after its first
//     check against the local HTTPS registry (tools/updateregistry), against
//     the same idle event loop without it (target: no measurable difference).
// Usage: bench_app_platform [idle seconds, default 10]

#include "externalappsettingschecker.h"
#include "settings.h"
#include "updateschecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegExp>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace ExternalAppSettingsChecker;

namespace {

// User plus system time over all threads of this process. RUSAGE_SELF leaves child processes out,
// so the registry started by updateCheckIdle does not count.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Drops Qt's own log messages, so that they neither mix with the figures nor add output cost to
// the timings. The figures go through printf and are not affected.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Creates the missing parent folders first, because QFile does not create them. A file that cannot
// be opened is skipped without a message.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(data);
}

// A prefs.js of about 75 KB in Firefox's form with "network.trr.mode" set to
// 5: no finding, and every file holds the fixed part that the search looks
// for, so every pass decodes and searches every file (the worst case).
QByteArray firefoxPrefs(int profile)
{
    QByteArray text = "// Mozilla User Preferences\n\n";
    for (int i = 0; i < 1000; ++i)
        text += "user_pref(\"browser.some.preference." + QByteArray::number(profile) + "." + QByteArray::number(i) +
                "\", \"a value that is long enough to look real " + QByteArray::number(i * 7) + "\");\n";
    // Placed after the 1000 other lines, so a search from the start passes all of them before it
    // meets this one. The value 5 does not match the expression in settingsCheckPass, which wants
    // 2.
    text += "user_pref(\"network.trr.mode\", 5);\n";
    return text;
}

QByteArray localState()
{
    QByteArray text = "{\"browser\":{\"enabled_labs_experiments\":[";
    // The comma goes before each entry but the first, which keeps the array valid JSON:
    // "0-experiment","1-experiment" and so on up to 499.
    for (int i = 0; i < 500; ++i)
        text += (i ? ",\"" : "\"") + QByteArray::number(i) + "-experiment\"";
    return text + "]},\"dns_over_https\":{\"mode\":\"off\",\"templates\":\"\"}}";
}

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it returns the
// upper of the two middle values: index 100 of 200 samples. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes the 24 files, then times four kinds of work over them in each round and compares the
// medians. It reads the two XDG variables, so main must have set them before the call.
void settingsCheckPass()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        const QString path = data + QStringLiteral("/Firefox/Profiles/p%1.default/prefs.js").arg(i);
        writeFile(path, firefoxPrefs(i));
        files << path;
    }
    for (const char* folder : {"google-chrome", "chromium", "BraveSoftware/Brave-Browser", "microsoft-edge"}) {
        const QString path = config + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/Local State");
        writeFile(path, localState());
        files << path;
    }

    FirefoxChecker firefox;
    ChromiumChecker chromium;
    constexpr int kRounds = 200;
    std::vector<double> pass, read, firefoxOnly, wholeText;
    // The plain form: the expression run over every whole prefs.js.
    QRegExp whole(QStringLiteral("user_pref\\s*\\(\"network.trr.mode\",\\s*2\\)"));
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The && means that Chromium is checked only when Firefox reports no finding. The
        // generated files must therefore give none, or the pass would be timed without its second
        // half.
        const bool ok = firefox.check().ok && chromium.check().ok;
        pass.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!ok) std::printf("unexpected finding\n");

        // Firefox is timed again alone, and the Chromium share printed at the end is the median
        // pass minus this median: 3.0 ms and 2.5 ms would give 0.5 ms.
        timer.restart();
        firefox.check();
        firefoxOnly.push_back(double(timer.nsecsElapsed()) / 1e6);

        // Reading and decoding are part of this timing, so it stands against firefoxOnly, which
        // also starts from the files on disk.
        timer.restart();
        for (const QString& path : firefox.prefsFiles) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && whole.indexIn(QString::fromUtf8(file.readAll())) >= 0)
                std::printf("unexpected finding\n");
        }
        wholeText.push_back(double(timer.nsecsElapsed()) / 1e6);

        // The lower bound for a pass: all 24 files are read, with no decoding and no search. The
        // byte count shows that the files could really be opened.
        timer.restart();
        qint64 bytes = 0;
        for (const QString& path : files) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) bytes += file.readAll().size();
        }
        read.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (bytes == 0) std::printf("nothing read\n");
    }
    qint64 total = 0;
    for (const QString& path : files)
        total += QFileInfo(path).size();
    std::printf("settings check: %lld profiles/installations, %.1f KB in all\n",
                static_cast<long long>(firefox.prefsFiles.size() + chromium.localStateFiles.size()),
                double(total) / 1024.0);
    std::printf("  one pass (median of %d): %.3f ms   bare file reads: %.3f ms   ratio %.1f x   target < 5 ms: %s\n",
                kRounds, median(pass), median(read), median(pass) / median(read),
                median(pass) < 5.0 ? "met" : "missed");
    std::printf("  of which Firefox: %.3f ms, Chromium: %.3f ms; Firefox with the expression over whole files: "
                "%.3f ms (%.1f x ours)\n",
                median(firefoxOnly), median(pass) - median(firefoxOnly), median(wholeText),
                median(wholeText) / median(firefoxOnly));
}

// Measures the idle loop twice in the same process, first without and then with the checker, so
// that the difference is what the checker adds.
void updateCheckIdle(int seconds)
{
    QTemporaryDir dir;
    QFile routes(dir.filePath(QStringLiteral("routes.json")));
    if (!routes.open(QIODevice::WriteOnly)) return;
    // The route's project number matches the "7" given to the checker below, and the version
    // equals the application version set in main.
    routes.write(R"({"routes":{"/api/v4/projects/7/packages":{"json":[{"version":"0.9.2","id":1}]}}})");
    // Closing flushes the text to disk before the registry process is started with this file.
    routes.close();
    QProcess registry;
    registry.setProgram(QStringLiteral(VELNOR_SOURCE_DIR "/tools/updateregistry/updateregistry"));
    // The lifetime covers both measurements and the settling time: with 10 seconds it is 60 s,
    // while the measured part takes about 22 s. It also bounds how long the registry runs if this
    // process ends early.
    registry.setArguments({QStringLiteral("--routes"), routes.fileName(), QStringLiteral("--log"),
                           dir.filePath(QStringLiteral("log")), QStringLiteral("--lifetime"),
                           QString::number(3 * seconds + 30)});
    registry.start();
    registry.waitForReadyRead(20000);
    // The registry announces itself with one line of three fields; the second is used as the port
    // and the third as the path of its certificate. If nothing arrives within 20 s, the split
    // gives a single empty field and the function gives up.
    const QList<QByteArray> ready = registry.readLine().trimmed().split(' ');
    if (ready.size() != 3) {
        std::printf("update check: the registry did not start\n");
        return;
    }
    // The default configuration applies only to connections made after it is set, so the
    // certificate must be added before the checker is created.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(ready.at(2))));
    QSslConfiguration::setDefaultConfiguration(configuration);

    // Returns CPU time and not elapsed time: the loop lasts the given seconds, but waiting in it
    // costs next to nothing.
    const auto idleCpu = [seconds] {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        const double before = processCpuSeconds();
        loop.exec();
        return processCpuSeconds() - before;
    };

    // Has to run before the checker exists, since the checker would otherwise add to the baseline.
    const double baseline = idleCpu();
    UpdatesChecker checker(QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(ready.at(1)),
                           QStringLiteral("7"));
    QEventLoop settle; // the first check and its TLS handshake are start-up, not idle cost
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    const double withChecker = idleCpu();
    // CPU seconds are scaled to milliseconds and to a share of one core: 0.002 s over 10 s prints
    // as 2.000 ms and 0.0200 %.
    std::printf("update check idle for %d s: %.3f ms CPU (%.4f %% of a core); same loop without it: %.3f ms; "
                "difference %.3f ms\n",
                seconds, withChecker * 1e3, withChecker * 100.0 / seconds, baseline * 1e3,
                (withChecker - baseline) * 1e3);
    registry.kill();
    // Waiting lets the process end before its QProcess object and the temporary folder go away.
    registry.waitForFinished(5000);
}

} // namespace

int main(int argc, char* argv[])
{
    // The home and XDG locations are redirected before the application object and the checkers
    // exist, so what is written and read lies in this temporary folder, which is removed when main
    // returns. The "none" folder is not created.
    QTemporaryDir locations;
    qputenv("HOME", locations.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(locations.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(locations.path()).filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_DIRS", QDir(locations.path()).filePath(QStringLiteral("none")).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.9.2"));
    qInstallMessageHandler(quiet);
    // atoi gives 0 for text that is not a number, which the lower bound turns into 1 second. This
    // also keeps the later division by seconds away from zero.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    settingsCheckPass();
    updateCheckIdle(seconds);
    return 0;
}
