#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;

// Keeps the application up to date from the update project's package registry
// (REST API v4): at construction and every Settings::periodUpdates() it lists
// the packages, announces a version above the running one (newVersion), lists
// that package's files when asked (downloadUpdate), downloads the first ".dmg"
// with progress, saves it in Settings::appFilesLocation() and asks to close
// (questionCloseApp); installUpdate() hands the image to update_mac.sh and
// exits the event loop.
//
// Every reply carries the dynamic property "ReplyType" (0 package list, 1 file
// list, 2 download); the manager's finished() is the one entry point. Redirects
// are followed one request each, at most kMaxRedirects in a row and only to
// https. A listing longer than UpdateReplies::kMaxListingBytes is aborted; a
// download is spooled to a temporary file in the data folder as it arrives.
//
// An image is kept only when its SHA-256 equals the "file_sha256" that the file
// list gave for it: a file listed without one, or a mismatch, is logged and
// deleted, and the close question is not asked. The script itself checks the
// image's code signature and team before it replaces anything.
//
// Failures are only logged (Qt's message functions); the state stays as it was.
// cancelUpdate() does not abort a transfer: it discards the next finished reply.
// Main thread only.
class UpdatesChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 10;

    // Uses the build settings for the server's origin and the project id, and
    // starts checking at once.
    explicit UpdatesChecker(QObject* parent = nullptr);
    // Same against another server: `origin` is "https://host[:port]" without a
    // trailing slash, `projectId` the decimal project id.
    UpdatesChecker(const QString& origin, const QString& projectId, QObject* parent = nullptr);

Q_SIGNALS:
    void newVersion(QString newVer);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void questionCloseApp();

public Q_SLOTS:
    // Lists the files of the announced package and downloads its disk image.
    void downloadUpdate();
    // Marks the next finished reply of any kind to be discarded.
    void cancelUpdate();
    // Starts `sh <data folder>/update_mac.sh <bundle parent> <image> <bundle>`
    // detached and exits the event loop with 0.
    void installUpdate();

private Q_SLOTS:
    void checkNewVersion();
    void getListFilesVersion();
    void onReplyFinished(QNetworkReply* reply);
    static void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    QNetworkReply* get(const QString& url, int replyType, int redirects = 0);
    void onCheckNewVersion(QNetworkReply* reply);
    void onGetListFilesVersion(QNetworkReply* reply);
    void onDownloadNewVersion(QNetworkReply* reply);

    QNetworkAccessManager* manager;
    QString newestVersion;
    QString filesUrl;
    QString installerPath;
    bool cancelPending = false;

    QString m_origin;
    QString m_packagesUrl; // built on the first check
    QString m_projectId;
    QString m_installerSha256; // "file_sha256" of the image being fetched
};

// Moves update_mac.sh from the executable's folder to the application data
// folder (created with its parents) when it is there, so the copy that
// installUpdate() runs lies outside the bundle the script replaces. Called once
// at start-up, after the instance lock is taken.
void prepareUpdateSubsystem();
