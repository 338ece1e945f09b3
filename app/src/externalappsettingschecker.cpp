#include "externalappsettingschecker.h"

#include "logging.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegExp>
#include <QStandardPaths>
#include <QThread>

#include <cstring>

namespace ExternalAppSettingsChecker {
namespace {

const char kDohMessage[] = "the profile contains doh configuration";

// The whole file, or nothing when it cannot be opened or is over the limit.
std::optional<QByteArray> readPreferenceFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPreferenceFileBytes) return std::nullopt;
    QByteArray data = file.read(kMaxPreferenceFileBytes);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

// Files named `fileName` in the immediate sub-folders of `folder`, in the file system's order.
QStringList filesInSubfolders(const QString& folder, const QString& fileName)
{
    QStringList found;
    const QDir dir(folder);
    if (!dir.exists()) return found;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
        const QString candidate = QDir(dir.absoluteFilePath(sub)).absoluteFilePath(fileName);
        if (QFileInfo::exists(candidate)) found.append(candidate);
    }
    return found;
}

} // namespace

FirefoxChecker::FirefoxChecker()
{
    for (const QString& location : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        prefsFiles += filesInSubfolders(QDir(location).absoluteFilePath(QStringLiteral("Firefox/Profiles")),
                                        QStringLiteral("prefs.js"));
}

QString FirefoxChecker::name() const
{
    return QStringLiteral("FirefoxChecker");
}

// True when `text` holds a match of user_pref\s*\("network.trr.mode",\s*2\)
// (QRegExp syntax: \s is QChar::isSpace, the dots match any character).
//
// Running the expression over whole files costs 4-5 ms a pass over 20
// profiles of 75 KB (release build), the whole budget of a pass. So the text
// is scanned for the fixed part "\"network" first, and the expression decides
// on the stretch around each hit: back over the blanks to "user_pref",
// forward over the blanks to the two characters after the comma. A match
// always holds that fixed part, and the stretch is exactly where such a match
// can lie, so the outcome is the expression's own.
bool FirefoxChecker::containsDohPreference(const QString& text)
{
    // Built once per thread and used by the worker alone: QRegExp keeps match state.
    static thread_local QRegExp pattern(QStringLiteral("user_pref\\s*\\(\"network.trr.mode\",\\s*2\\)"),
                                        Qt::CaseSensitive, QRegExp::RegExp);
    static const QString anchor = QStringLiteral("\"network");
    static const QString prefix = QStringLiteral("user_pref");
    constexpr int kAfterAnchor = 11; // .trr.mode",
    const int size = text.size();
    for (int hit = text.indexOf(anchor); hit >= 0; hit = text.indexOf(anchor, hit + 1)) {
        int start = hit - 1; // the opening parenthesis
        if (start < 0 || text.at(start) != QLatin1Char('(')) continue;
        while (start > 0 && text.at(start - 1).isSpace())
            --start;
        start -= prefix.size();
        if (start < 0) continue;
        int end = hit + anchor.size() + kAfterAnchor;
        if (end > size) continue;
        while (end < size && text.at(end).isSpace())
            ++end;
        end += 2; // the digit and the closing parenthesis
        if (end > size) continue;
        if (pattern.exactMatch(text.mid(start, end - start))) return true;
    }
    return false;
}

CheckResult FirefoxChecker::check()
{
    for (const QString& path : prefsFiles) {
        const std::optional<QByteArray> data = readPreferenceFile(path);
        if (!data) continue;
        // The text ends at the first zero byte. A decoded "\"network" comes
        // from the same ASCII bytes, so a file without them cannot match and
        // is not decoded at all.
        const void* zero = std::memchr(data->constData(), 0, size_t(data->size()));
        const size_t length = zero ? size_t(static_cast<const char*>(zero) - data->constData()) : size_t(data->size());
        if (!::memmem(data->constData(), length, "\"network", 8)) continue;
        const QString text = QString::fromUtf8(data->constData(), int(length));
        if (containsDohPreference(text)) return {false, QString::fromLatin1(kDohMessage)};
    }
    return {true, std::nullopt};
}

ChromiumChecker::ChromiumChecker()
{
    const QString localState = QStringLiteral("Local State");
    const auto scan = [&](QStandardPaths::StandardLocation type, std::initializer_list<const char*> folders) {
        for (const QString& location : QStandardPaths::standardLocations(type)) {
            for (const char* folder : folders) {
                const QString candidate =
                    QDir(QDir(location).absoluteFilePath(QString::fromLatin1(folder))).absoluteFilePath(localState);
                if (QFileInfo::exists(candidate) && !localStateFiles.contains(candidate))
                    localStateFiles.append(candidate);
            }
        }
    };
    scan(QStandardPaths::GenericDataLocation,
         {"Google/Chrome", "Chromium", "BraveSoftware/Brave-Browser", "Microsoft Edge"});
    scan(QStandardPaths::GenericConfigLocation,
         {"google-chrome", "chromium", "BraveSoftware/Brave-Browser", "microsoft-edge"});
}

QString ChromiumChecker::name() const
{
    return QStringLiteral("ChromiumChecker");
}

bool ChromiumChecker::setsSecureDns(const QByteArray& localState)
{
    const Utils::JsonResult parsed = Utils::parseJson(localState);
    if (!parsed.ok || !parsed.document.isObject()) return false;
    const QJsonObject doh = parsed.document.object().value(QLatin1String("dns_over_https")).toObject();
    const QString mode = doh.value(QLatin1String("mode")).toString();
    if (mode == QLatin1String("secure")) return true;
    return mode == QLatin1String("automatic") && !doh.value(QLatin1String("templates")).toString().trimmed().isEmpty();
}

CheckResult ChromiumChecker::check()
{
    for (const QString& path : localStateFiles) {
        const std::optional<QByteArray> data = readPreferenceFile(path);
        if (data && setsSecureDns(*data)) return {false, QString::fromLatin1(kDohMessage)};
    }
    return {true, std::nullopt};
}

ControllerPrivate::ControllerPrivate()
    : ControllerPrivate({std::make_shared<FirefoxChecker>(), std::make_shared<ChromiumChecker>()},
                        std::chrono::seconds(10))
{
}

ControllerPrivate::ControllerPrivate(std::vector<std::shared_ptr<IAppChecker>> checkers_,
                                     std::chrono::milliseconds pause)
    : checkers(std::move(checkers_)), m_pause(pause)
{
}

void ControllerPrivate::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void ControllerPrivate::start()
{
    for (;;) {
        for (const std::shared_ptr<IAppChecker>& checker : checkers) {
            const CheckResult result = checker->check();
            if (!result.ok)
                qCDebug(lcExternalApps).noquote() << checker->name() << "fails with the message:"
                                   << result.message.value_or(QStringLiteral("no message"));
        }
        // An interruptible pause instead of a plain sleep, so stop() ends the loop at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, m_pause, [this] { return m_stopping; })) return;
    }
}

Controller::Controller(QObject* parent) : Controller(new ControllerPrivate(), parent) {}

Controller::Controller(ControllerPrivate* worker, QObject* parent) : QObject(parent), d(worker), m_thread(new QThread())
{
    connect(m_thread, &QThread::started, d, &ControllerPrivate::start);
    d->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

Controller::~Controller()
{
    stop();
    delete d;
    delete m_thread;
}

void Controller::stop()
{
    d->stop();
    m_thread->quit();
    m_thread->wait();
}

} // namespace ExternalAppSettingsChecker
