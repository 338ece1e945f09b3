#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Readers of the three update-server answers: the package list, the file list
// of one package and the Content-Disposition header of a download. They exist
// apart from UpdatesChecker so the hostile-input rules sit in one small place
// that tests and the fuzz target reach without a network.
//
// Validation policy: the server is outside input. A body that is not JSON, an
// element that is not an object, a member of the wrong type and an id outside
// 1..2^53 (JSON numbers are doubles) make the element count as absent; nothing
// throws and nothing allocates beyond the parsed document, whose size the
// checker bounds before it gets here.
namespace UpdateReplies {

// Largest listing body the checker reads; a longer answer is aborted.
constexpr qint64 kMaxListingBytes = 8 * 1024 * 1024;

struct NewestPackage {
    QString version; // the version text as listed
    qint64 id = 0;   // the package's "id"
};

struct PackageListResult {
    bool empty = true;                   // the body held no JSON array or an empty one
    std::optional<NewestPackage> newest; // set when a version above `current` was listed
};

// The first package whose "version" compares strictly greater than `current`
// and every earlier best, under QVersionNumber's rules (numeric segments, a
// suffix ignored, text without a leading number below every real version).
PackageListResult newestPackage(const QByteArray& body, const QString& current);

struct InstallerFile {
    qint64 id = 0;    // the file's "id"
    QString fileName; // its "file_name"
    QString sha256;   // its "file_sha256" in lower-case hex; empty when not listed or malformed
};

// The first element whose "file_name" ends with ".dmg" (case-sensitive).
std::optional<InstallerFile> firstDiskImage(const QByteArray& body);

// Capture 1 of filename="([\w.\d-]+)"; in a Content-Disposition header, or
// nothing. A name made only of dots ("." and "..") is refused too: it would
// name the data folder or its parent instead of a file inside it.
std::optional<QString> fileNameFromContentDisposition(const QString& header);

} // namespace UpdateReplies
