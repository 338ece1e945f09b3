// libFuzzer target over what the update checker reads from the server, one
// reader per reply handler; the first byte picks it, the rest is the input:
//   0  UpdateReplies::newestPackage   (package-list body, running version 0.9.2)
//   1  UpdateReplies::firstDiskImage  (file-list body)
//   2  UpdateReplies::fileNameFromContentDisposition (download header, Latin-1)
//   3  FirefoxChecker::containsDohPreference against the expression run over
//      the whole text (a prefs.js, UTF-8)
// Any input must return without a crash, a sanitizer report or a leak, and a
// file name that comes back never leaves the data folder.

#include "externalappsettingschecker.h"
#include "updatereplies.h"

#include <QCoreApplication>
#include <QRegExp>
#include <QVersionNumber>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void silent(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(silent);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 4) {
    case 0: {
        const QString current = QStringLiteral("0.9.2");
        const UpdateReplies::PackageListResult result = UpdateReplies::newestPackage(input, current);
        if (result.newest && (result.newest->id < 1 || QVersionNumber::fromString(result.newest->version) <=
                                                           QVersionNumber::fromString(current)))
            std::abort();
        break;
    }
    case 1: {
        const auto file = UpdateReplies::firstDiskImage(input);
        if (file && (file->id < 1 || !file->fileName.endsWith(QLatin1String(".dmg")) ||
                     !(file->sha256.isEmpty() || file->sha256.size() == 64)))
            std::abort();
        break;
    }
    case 3: {
        static const QRegExp whole(QStringLiteral("user_pref\\s*\\(\"network.trr.mode\",\\s*2\\)"));
        const QString text = QString::fromUtf8(input);
        if (ExternalAppSettingsChecker::FirefoxChecker::containsDohPreference(text) != (whole.indexIn(text) >= 0))
            std::abort();
        break;
    }
    default: {
        const auto name = UpdateReplies::fileNameFromContentDisposition(QString::fromLatin1(input));
        if (name && (name->isEmpty() || name->contains(QLatin1Char('/')) || name->contains(QLatin1Char('\\')) ||
                     *name == QLatin1String(".") || *name == QLatin1String("..")))
            std::abort();
        break;
    }
    }
    return 0;
}
