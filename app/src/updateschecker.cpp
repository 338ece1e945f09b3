/*
 * Runs the update sequence as a chain of network replies: a timer asks for the package list, a
 * newer package yields the address of its file list, that list yields the image to download, and
 * the downloaded image is checked against the listed SHA-256 before it takes its final name.
 * Requests go out through get(), which tags the reply with its kind and redirect count, and come
 * back through onReplyFinished(), which filters cancelled, failed and redirected replies before it
 * picks a handler. The steps share state through members: filesUrl must be set before a download
 * is asked for, and installerPath before installUpdate() runs. Apart from the checker, a start-up
 * function puts the install script in place.
 */
#include "updateschecker.h"

#include "logging.h"
#include "settings.h"
#include "updatereplies.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslError>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#ifndef VELNOR_UPDATE_ORIGIN
#error "VELNOR_UPDATE_ORIGIN (https origin of the update server) must be set by the build"
#endif
#ifndef VELNOR_UPDATE_PROJECT_ID
#error "VELNOR_UPDATE_PROJECT_ID (numeric id of the update project) must be set by the build"
#endif

namespace {

const char kReplyType[] = "ReplyType";
const char kRedirects[] = "Redirects";
constexpr int kPackageList = 0;
constexpr int kFileList = 1;
constexpr int kDownload = 2;

// Receives a download's body as it arrives: written to a temporary file in the
// data folder and hashed on the way, so the image never sits in memory. A
// child of its reply; the file is removed with it unless it was kept.
class DownloadSpool : public QObject {
public:
    // The temporary file lies in the folder that later holds the finished image, so keepAs() can
    // rename it in place. Nothing is created on disk until drain() or keepAs() opens it.
    explicit DownloadSpool(QNetworkReply* reply)
        : QObject(reply),
          m_file(QDir(Settings::instance()->appFilesLocation()).filePath(QStringLiteral("download-XXXXXX.part"))),
          m_hash(QCryptographicHash::Sha256)
    {
    }

    // Appends what the reply holds. Redirect answers carry a body of their own,
    // which is dropped.
    void drain(QNetworkReply* reply)
    {
        // Read before the tests below, so that bytes of a redirect answer or after a failure leave
        // the reply's buffer instead of piling up there.
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || m_failed || reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            return;
        // Opened on the first chunk that counts, so a redirect answer leaves no file behind.
        if (!m_file.isOpen()) {
            QDir().mkpath(Settings::instance()->appFilesLocation());
            if (!m_file.open()) {
                m_failed = true;
                m_error = m_file.errorString();
                return;
            }
        }
        if (m_file.write(chunk) != chunk.size()) {
            m_failed = true;
            m_error = m_file.errorString();
            return;
        }
        // Reached only after a complete write, so the hash covers the same bytes as the file.
        m_hash.addData(chunk);
    }

    bool failed() const { return m_failed; }
    QString error() const { return m_error; }
    // Lower-case hex, compared character by character with the listed value in
    // onDownloadNewVersion().
    QString sha256() const { return QString::fromLatin1(m_hash.result().toHex()); }

    // Moves the spooled file to `path`, replacing a file of that name.
    bool keepAs(const QString& path)
    {
        if (!m_file.isOpen() && !m_file.open()) { // an empty body still makes a file
            m_error = m_file.errorString();
            return false;
        }
        // Writes are buffered, so a full disk may show only here; without this check a truncated
        // file could be renamed as complete.
        if (!m_file.flush()) {
            m_error = m_file.errorString();
            return false;
        }
        // rename() fails when the target exists.
        QFile::remove(path);
        if (!m_file.rename(path)) {
            m_error = m_file.errorString();
            return false;
        }
        // Comes after the rename: on the failure paths above, auto-removal still deletes the file.
        m_file.setAutoRemove(false);
        m_file.close();
        return true;
    }

private:
    QTemporaryFile m_file;
    QCryptographicHash m_hash;
    bool m_failed = false;
    QString m_error;
};

} // namespace

// Both build settings must expand to string literals, since QStringLiteral takes nothing else.
UpdatesChecker::UpdatesChecker(QObject* parent)
    : UpdatesChecker(QStringLiteral(VELNOR_UPDATE_ORIGIN), QStringLiteral(VELNOR_UPDATE_PROJECT_ID), parent)
{
}

UpdatesChecker::UpdatesChecker(const QString& origin, const QString& projectId, QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), m_origin(origin), m_projectId(projectId)
{
    // Connected before the first request below, so no reply can finish unseen.
    connect(manager, &QNetworkAccessManager::finished, this, &UpdatesChecker::onReplyFinished);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &UpdatesChecker::onSslErrors);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &UpdatesChecker::checkNewVersion);
    // The period is read once, in milliseconds as QTimer takes it; a later change of the setting
    // does not reach this timer.
    timer->start(Settings::instance()->periodUpdates());
    // The answer arrives through the event loop, so whoever connects to newVersion right after
    // construction still receives it.
    checkNewVersion();
}

// Sends one GET and tags its reply. The tags can be set after the request has started because
// finished() is delivered later, from the event loop. A followed redirect comes through here again
// with a higher count.
QNetworkReply* UpdatesChecker::get(const QString& url, int replyType, int redirects)
{
    QNetworkRequest request{QUrl(url)};
    // Redirects are this class's to follow (counted, https only), whatever Qt's default.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager->get(request);
    reply->setProperty(kReplyType, replyType);
    reply->setProperty(kRedirects, redirects);
    if (replyType == kDownload) {
        connect(reply, &QNetworkReply::downloadProgress, this, &UpdatesChecker::downloadProgress);
        // One spool for each reply: every hop of a redirected download starts with a fresh file
        // and hash.
        auto* spool = new DownloadSpool(reply);
        connect(reply, &QNetworkReply::readyRead, spool, [spool, reply] { spool->drain(reply); });
    } else {
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
            // The total is -1 while the length is unknown, so the received count is tested as
            // well; a declared length over the limit stops the transfer early.
            if (received > UpdateReplies::kMaxListingBytes || total > UpdateReplies::kMaxListingBytes) {
                qCWarning(lcUpdate) << "update reply too large:" << qMax(received, total) << "bytes";
                // The aborted reply still finishes, with an error, and is released in
                // onReplyFinished().
                reply->abort();
            }
        });
    }
    return reply;
}

void UpdatesChecker::checkNewVersion()
{
    // Project id 42 gives a path of /api/v4/projects/42/packages; onCheckNewVersion() later
    // extends the same string.
    if (m_packagesUrl.isEmpty())
        m_packagesUrl = m_origin + QStringLiteral("/api/v4/projects/") + m_projectId + QStringLiteral("/packages");
    get(m_packagesUrl, kPackageList);
}

// filesUrl is empty until a check has found a newer version, so this belongs after newVersion.
void UpdatesChecker::getListFilesVersion()
{
    get(filesUrl, kFileList);
}

void UpdatesChecker::downloadUpdate()
{
    // Only the first step: the file list's handler starts the download itself.
    getListFilesVersion();
}

void UpdatesChecker::cancelUpdate()
{
    cancelPending = true;
}

void UpdatesChecker::onReplyFinished(QNetworkReply* reply)
{
    // Deferred deletion keeps the reply valid for the handlers below, and every return path still
    // frees it together with its spool and temporary file.
    reply->deleteLater();
    // Dropping a reply also drops what it would have started: a discarded file list leads to no
    // download, a discarded redirect to no further request.
    if (cancelPending) {
        cancelPending = false;
        return;
    }
    // Qt reports HTTP statuses of 400 and above as errors too, so the handlers do not see error
    // pages.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdate) << "update reply error:"
                   << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()) << "status"
                   << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return;
    }
    const int type = reply->property(kReplyType).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        // The first reply carries 0, so the tenth redirect is sent with 10 and passes; an eleventh
        // makes 11 and ends the chain.
        const int redirects = reply->property(kRedirects).toInt() + 1;
        if (redirects > kMaxRedirects) {
            qCWarning(lcUpdate) << "update redirect limit reached:" << redirects << "redirects, last" << target.toString();
            return;
        }
        // The target may be relative; it then takes scheme and host from the address that
        // answered.
        const QUrl next = reply->url().resolved(target);
        if (next.scheme() != QLatin1String("https")) {
            qCWarning(lcUpdate) << "update redirect refused, not https:" << next.toString();
            return;
        }
        get(next.toString(), type, redirects);
        return;
    }
    switch (type) {
    case kPackageList:
        onCheckNewVersion(reply);
        break;
    case kFileList:
        onGetListFilesVersion(reply);
        break;
    case kDownload:
        onDownloadNewVersion(reply);
        break;
    default:
        qCWarning(lcUpdate) << "update reply unknown type" << type;
    }
}

// The errors are not ignored here, so Qt fails the connection and the reply ends in the error
// branch of onReplyFinished().
void UpdatesChecker::onSslErrors(QNetworkReply*, const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qCDebug(lcUpdate) << error.errorString();
}

void UpdatesChecker::onCheckNewVersion(QNetworkReply* reply)
{
    const QString current = QCoreApplication::applicationVersion();
    const UpdateReplies::PackageListResult result = UpdateReplies::newestPackage(reply->readAll(), current);
    if (result.empty) {
        qCDebug(lcUpdate) << "Array of packages is empty";
        return;
    }
    // Without a newer package, the address from an earlier check stays in place.
    if (!result.newest) return;
    qCDebug(lcUpdate) << "The current version is" << current << "The newest version is" << result.newest->version;
    newestVersion = result.newest->version;
    // arg() applies to the literal alone, so a percent sign in the base address is left as it is.
    // Package id 7 appends /7/package_files.
    filesUrl = m_packagesUrl + QStringLiteral("/%1/package_files").arg(result.newest->id);
    // Emitted last, because a directly connected slot may call downloadUpdate() at once and needs
    // filesUrl. Every check that finds a newer package emits again, so receivers must accept
    // repeats.
    Q_EMIT newVersion(newestVersion);
}

void UpdatesChecker::onGetListFilesVersion(QNetworkReply* reply)
{
    const std::optional<UpdateReplies::InstallerFile> file = UpdateReplies::firstDiskImage(reply->readAll());
    if (!file) return;
    // Stored before the request, for the comparison in onDownloadNewVersion(). An empty value is
    // accepted here and refused there.
    m_installerSha256 = file->sha256;
    get(m_origin + QStringLiteral("/velnor/downloads/-/package_files/%1/download").arg(file->id), kDownload);
}

void UpdatesChecker::onDownloadNewVersion(QNetworkReply* reply)
{
    // Each cast overwrites the pointer, so it ends as null when no child matches.
    DownloadSpool* spool = nullptr;
    for (QObject* child : reply->children()) // no meta-object of its own, so no findChild
        if ((spool = dynamic_cast<DownloadSpool*>(child))) break;
    if (!spool) return;
    // Fetches what arrived after the last readyRead; the hash is complete only from here on.
    spool->drain(reply);

    const QString header = QString::fromLatin1(reply->rawHeader("Content-Disposition"));
    const std::optional<QString> name = UpdateReplies::fileNameFromContentDisposition(header);
    if (!name) {
        qCCritical(lcUpdate) << "Can't load a file name from the content disposition header" << header;
        return;
    }
    const QString path = Settings::instance()->appFilesLocation() + QLatin1Char('/') + *name;
    qCDebug(lcUpdate) << "path of installer with new version:" << path;
    // Tested before the hash: after a failed write the hash covers only part of the body, and a
    // mismatch message would hide the disk error.
    if (spool->failed()) {
        qCCritical(lcUpdate) << "save new version error" << spool->error();
        return;
    }
    if (m_installerSha256.isEmpty()) {
        qCCritical(lcUpdate) << "update file refused: the registry lists no file_sha256 for it";
        return; // the spooled file goes with the reply
    }
    const QString actual = spool->sha256();
    if (actual != m_installerSha256) {
        qCCritical(lcUpdate) << "update file refused: sha256" << actual << "expected" << m_installerSha256;
        return;
    }
    // The spool takes the final name only after both hash checks, so a refused image does not
    // replace an earlier one of that name.
    if (!spool->keepAs(path)) {
        qCCritical(lcUpdate) << "save new version error" << spool->error();
        return;
    }
    // Set before the question, since a slot may call installUpdate() straight from the signal.
    installerPath = path;
    Q_EMIT questionCloseApp();
}

// Needs installerPath from a finished download; the script receives it as its second argument.
void UpdatesChecker::installUpdate()
{
    qCDebug(lcUpdate) << "close Velnor, start Update application";
    // The executable lies in Velnor.app/Contents/MacOS, so three levels up is the folder that
    // holds the bundle.
    const QString bundleParent = QCoreApplication::applicationDirPath() + QStringLiteral("/../../..");
    // The arguments go as a list without shell parsing, so blanks in paths need no quoting.
    QProcess::startDetached(QStringLiteral("sh"),
                            {Settings::instance()->appFilesLocation() + QStringLiteral("/update_mac.sh"), bundleParent,
                             installerPath, bundleParent + QStringLiteral("/Velnor.app")});
    QCoreApplication::exit(0);
}

void prepareUpdateSubsystem()
{
    const QString dataFolder = Settings::instance()->appFilesLocation();
    QDir().mkpath(dataFolder);
    const QString source = QCoreApplication::applicationDirPath() + QStringLiteral("/update_mac.sh");
    const QString target = dataFolder + QStringLiteral("/update_mac.sh");
    // Normal on later starts: the script has already been moved, and the copy in the data folder
    // stays untouched.
    if (!QFileInfo::exists(source)) return;
    // QFile::copy() does not overwrite, so an older script must go before a new bundle's one can
    // take its place.
    QFile::remove(target);
    // The bundle's copy goes only once the data folder holds the script:
    // otherwise the next start tries again instead of losing it.
    if (QFile::copy(source, target)) QFile::remove(source);
}
