// The privileged start: the decision table over `ls -l` text, then the same
// table with real files whose owner, group and mode are set as root in folders
// whose names hold blanks and single quotes, with the real Permission tool run
// in place of the authorization services; and Permission itself against
// files it must refuse.

#include "privilegedlaunch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using PrivilegedLaunch::Decision;
// Lets the test tables hold the enum: QTest keeps column values by metatype, so
// addColumn<Decision> and QFETCH(Decision, ...) need this declaration. It has to stand at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(PrivilegedLaunch::Decision)

namespace {

// Typed as uid_t because QCOMPARE wants both sides of one type when a test compares st_uid with
// it; group uses cast it to gid_t. The same number is spelled out in the setpriv arguments and in
// the refusal texts of the folder layouts, so they change together.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a symbolic link is reported itself and not its target. The call's result is not
// checked: a missing file gives an all-zero struct, whose st_uid equals root's. A check that a
// file became root's therefore also has to look at its mode.
struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A stand-in service: records that it ran, then exits. The Permission tool of
// these tests accepts exactly its bytes.
void writeService(const QString& path)
{
    // QFile::copy does not overwrite, so a file left by an earlier row has to go first. The
    // QVERIFY below leaves this helper alone when it fails; the calling test runs on with the
    // failure recorded.
    QFile::remove(path);
    QVERIFY(QFile::copy(QStringLiteral(STANDIN_SERVICE), path));
}

// Any other program under the service's name (here: a shell for whoever runs it).
void writeForeign(const QString& path)
{
    // WriteOnly truncates a file that already exists and writes into the same inode, so owner and
    // mode of an earlier service stay until setOwnerAndMode changes them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexec /bin/sh\n");
    file.close();
}

// Brings a file or folder into the exact starting state of a row; changing the owner to another
// user needs root, which is why the tests that call this skip otherwise.
void setOwnerAndMode(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // The owner goes first because chown can clear the set-user-ID bit of an executable. With the
    // two calls swapped, a row asking for 04755 could end up testing 0755.
    QVERIFY(::chown(name.constData(), uid, gid) == 0);
    QVERIFY(::chmod(name.constData(), mode) == 0);
}

// The exit status and the standard error of one run.
QPair<int, QString> runPermissionCapturing(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    // False covers both a tool that could not be started and one still running after ten seconds.
    // The result -1 cannot be mistaken for the exit codes 0, 1 and 2 that the tests expect.
    if (!process.waitForFinished(10000)) return {-1, QString()};
    // exitCode() means something only after a normal exit, so a crash is turned into -1 as well.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// The variant for tests that judge by exit code alone: the tool's own output goes straight into
// the test log, where it explains an unexpected refusal.
int runPermission(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(tool, arguments);
    if (!process.waitForFinished(10000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// The tests share one folder, m_dir, in which initTestCase places the tool once; QTest runs that
// slot before the others. The service file beside it is shared state too: tests create it in the
// state they need, and several remove it first because an earlier test may have left one with
// another owner, mode or content. Tests that change owners skip unless run as root.
class TestPrivilegedLaunch : public QObject {
    Q_OBJECT
private:
    // A member, so the folder lives as long as the test object and is deleted with it. It is
    // created when main constructs the object, which has to be after /tmp has been replaced.
    QTemporaryDir m_root;
    QString m_dir; // holds Permission and velnord

    // Asks for the effective user, since that is the one whose rights decide whether chown
    // succeeds.
    bool isRoot() const { return ::geteuid() == 0; }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Velnor"));
        // The quote, the blanks and $(x) each break a different careless quoting: blanks split an
        // unquoted path, the single quote ends a quoted one, and $(x) would be run inside double
        // quotes. The last part, MacOS, is relied on by the dot-dot row of permissionTool.
        m_dir = m_root.filePath(QStringLiteral("Velnor's app $(x) dir/Contents/MacOS"));
        QVERIFY(QDir().mkpath(m_dir));
        // QFile::copy carries the permissions over, so the copy is executable without a further
        // step.
        QVERIFY(QFile::copy(QStringLiteral(PERMISSION_STANDIN_TOOL), m_dir + QStringLiteral("/Permission")));
        // The other users' side of the path must be searchable for `ls` as any user.
        QVERIFY(QFile::setPermissions(m_root.path(),
                                      QFile::permissions(m_root.path()) | QFile::ExeOther | QFile::ReadOther));
    }

    // Rows that end after the group or the size show that the decision needs just the first four
    // fields: mode, link count, owner and group.
    void decide_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("group");
        QTest::addColumn<Decision>("decision");
        // Completes the full rows: "10 Dec 15" followed by this gives the time, the path and the
        // line break of a real listing.
        const QString rest = QStringLiteral(" 14:02 /Applications/Velnor.app/Contents/MacOS/velnord\n");
        // The double blanks are deliberate: a run of blanks has to count as one separator, or the
        // owner would no longer be the third field.
        QTest::newRow("set, root, wheel")
            << "-rwsr-xr-x  1 root  wheel  10 Dec 15" + rest << "wheel" << Decision::Start;
        // ls prints a capital S when the set-user-ID bit is set but the owner's execute bit is
        // not.
        QTest::newRow("S counts as set") << "-rwSr-xr-x 1 root wheel 10 Dec 15" + rest << "wheel" << Decision::Start;
        QTest::newRow("not set") << "-rwxr-xr-x 1 root wheel 10 Dec 15" + rest << "wheel" << Decision::Elevate;
        QTest::newRow("other group even with s") << "-rwsr-xr-x 1 root staff 10"
                                                 << "wheel" << Decision::Elevate;
        QTest::newRow("other owner") << "-rwsr-xr-x 1 alice wheel 10"
                                     << "wheel" << Decision::Elevate;
        // The owner is compared with case: "Root" is a different user from "root".
        QTest::newRow("owner case") << "-rwsr-xr-x 1 Root wheel 10"
                                    << "wheel" << Decision::Elevate;
        // The expected group is a parameter of the decision, so the same listing form is accepted
        // with "root" where that is the group asked for.
        QTest::newRow("Linux root group") << "-rwsr-xr-x 1 root root 10"
                                          << "root" << Decision::Start;
        // In "lrwxrwxrwx" the owner's execute place, index 3, holds x and not s, so the link does
        // not pass as set-user-ID even though owner and group match.
        QTest::newRow("symlink") << "lrwxrwxrwx 1 root wheel 7 Dec 15 velnord -> /tmp/x"
                                 << "wheel" << Decision::Elevate;
        QTest::newRow("three fields") << "-rwsr-xr-x 1 root"
                                      << "wheel" << Decision::Unusable;
        QTest::newRow("empty") << QString() << "wheel" << Decision::Unusable;
        // Owner and group match here, so the decision gets as far as the mode; "-rw" has indexes 0
        // to 2 and no index 3 to look at, which makes the listing unusable.
        QTest::newRow("short mode") << "-rw 1 root wheel"
                                    << "wheel" << Decision::Unusable;
        // The same short mode with the wrong group gives Elevate: the group mismatch decides
        // before the length of the mode matters. Together with the row above this fixes the order
        // of the checks.
        QTest::newRow("short mode, other group") << "-rw 1 root staff"
                                                 << "wheel" << Decision::Elevate;
        // Without a blank the whole text is a single field, fewer than the four needed.
        QTest::newRow("tabs are not separators") << "-rwsr-xr-x\t1\troot\twheel"
                                                 << "wheel" << Decision::Unusable;
    }
    void decide()
    {
        QFETCH(QString, listing);
        QFETCH(QString, group);
        QFETCH(Decision, decision);
        QCOMPARE(PrivilegedLaunch::decide(listing, group), decision);
    }

    void promptAndCommand()
    {
        // The two line breaks at the end belong to the expected text. launch() compares the prompt
        // that reaches the authorization with this same function.
        QCOMPARE(PrivilegedLaunch::prompt(),
                 QStringLiteral("Velnor requires to make some modifications to your network settings.\n\n"));
        // Inside single quotes a shell expands nothing, but a quote cannot stand there itself. It
        // is written as '\'' : close the quoted text, add an escaped quote, open it again. sh
        // joins the pieces back into the one word /a b/it's/velnord.
        QCOMPARE(PrivilegedLaunch::chmodCommand(QStringLiteral("/a b/it's/velnord")),
                 QStringLiteral("chmod u+s '/a b/it'\\''s/velnord'"));
    }

    // A row gives the state of the file and the answer of the authorization, then what has to
    // follow: whether it is asked, and whether the start succeeds. The uid and mode columns are
    // uint with u-suffixed values because QFETCH needs the type of the column exactly.
    void launch_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<bool>("rootGroup");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("granted"); // what the authorization answers
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("result");

        QTest::newRow("already set-user-ID") << true << 0u << true << 04755u << true << false << true;
        // In 04655 the owner's 6 has no execute bit, which ls shows as S. The start still works
        // since root may run a file that has an execute bit for anybody, and group and others have
        // one through their 5.
        QTest::newRow("S: set without execute") << true << 0u << true << 04655u << true << false << true;
        QTest::newRow("bit missing") << true << 0u << true << 0755u << true << true << true;
        QTest::newRow("other owner") << true << uint(kNobody) << true << 04755u << true << true << true;
        QTest::newRow("other group") << true << 0u << false << 04755u << true << true << true;
        // Differs from "bit missing" in the answer alone, so the failed start can come from
        // nothing but the refusal.
        QTest::newRow("refused authorization") << true << 0u << true << 0755u << false << true << false;
        // The authorization would be granted, yet it must not be asked: there is nothing to
        // elevate without a service file.
        QTest::newRow("no service file") << false << 0u << true << 0755u << true << false << false;
    }
    void launch()
    {
        if (!isRoot()) QSKIP("owner and group are set as root");
        QFETCH(bool, exists);
        QFETCH(uint, uid);
        QFETCH(bool, rootGroup);
        QFETCH(uint, mode);
        QFETCH(bool, granted);
        QFETCH(bool, asked);
        QFETCH(bool, result);

        const QString service = m_dir + QStringLiteral("/velnord");
        const QString started = m_dir + QStringLiteral("/started");
        QFile::remove(service);
        // A marker left by the previous row would satisfy the wait for the service further down
        // without any service having run.
        QFile::remove(started);
        if (exists) {
            writeService(service);
            setOwnerAndMode(service, uid, rootGroup ? 0 : gid_t(kNobody), mode);
        }

        QList<QStringList> calls;
        // Takes the place of the system's authorization: it records what it was asked, then
        // refuses or runs the real tool. The tests already run as root, so the tool gets the
        // rights it needs.
        const auto runAsRoot = [&](const QString& tool, const QStringList& arguments, const QString& prompt) {
            // Flattens one request into tool, prompt, service path and command text, in that
            // order; the comparison below depends on it.
            calls.append(QStringList{tool, prompt} + arguments);
            if (!granted) return PrivilegedLaunch::Elevation::Refused;
            // As macOS does: started, not awaited.
            return QProcess::startDetached(tool, arguments) ? PrivilegedLaunch::Elevation::Done
                                                            : PrivilegedLaunch::Elevation::Failed;
        };
        // A value that no start would produce, so the failing rows can prove that the process ID
        // was left untouched rather than set to 0 or -1.
        qint64 pid = -7;
        QCOMPARE(PrivilegedLaunch::setSigUidAndRunService(m_dir, QStringLiteral("velnord"), &pid, runAsRoot), result);
        // Counts the requests too, so that asking the user twice for one start is a failure.
        QCOMPARE(calls.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(calls.constFirst(), (QStringList{m_dir + QStringLiteral("/Permission"), PrivilegedLaunch::prompt(),
                                                      service, PrivilegedLaunch::chmodCommand(service)}));
        if (result) {
            QVERIFY(pid > 0);
            // The service is a separate process and writes its marker in its own time, so the test
            // polls for up to five seconds instead of looking once.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 5000);
            // Owner, group and mode are tested in one expression so that each poll reads them
            // again, the tool having been started without waiting for it.
            if (asked) // Permission left the state that the check accepts
                QTRY_VERIFY_WITH_TIMEOUT(statOf(service).st_uid == 0 && statOf(service).st_gid == 0 &&
                                             (statOf(service).st_mode & S_ISUID),
                                         5000);
        } else {
            QCOMPARE(pid, qint64(-7));
            // That something did not start can only be seen by giving it time: without the pause a
            // service started by mistake might not have written its marker yet.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(started));
        }
    }

    // The command text handed to the tool names the one file, whatever the folder's name holds.
    void commandTextNamesTheFile()
    {
        if (!isRoot()) QSKIP("the mode is set as root");
        const QString service = m_dir + QStringLiteral("/velnord");
        QFile::remove(service);
        writeService(service);
        setOwnerAndMode(service, 0, 0, 0755);
        // Runs the text through a real shell in the folder with the quote, the blanks and $(x).
        // With wrong quoting chmod would get another path, fail, and return a non-zero status.
        QCOMPARE(
            QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), PrivilegedLaunch::chmodCommand(service)}),
            0);
        QVERIFY(statOf(service).st_mode & S_ISUID);
    }

    // The kind picks the set-up branch in permissionTool. "missing" has no branch on purpose: the
    // path is passed while no file is there.
    void permissionTool_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the service beside it") << "service" << 0;
        QTest::newRow("another program named velnord") << "foreign" << 1;
        QTest::newRow("the service with a second link") << "hardlink" << 1;
        QTest::newRow("a symlink named velnord") << "symlink" << 1;
        QTest::newRow("another file name") << "other name" << 1;
        QTest::newRow("velnord outside its folder") << "outside" << 1;
        QTest::newRow("dot-dot back into the folder") << "dotdot" << 0;
        QTest::newRow("missing") << "missing" << 1;
    }
    void permissionTool()
    {
        if (!isRoot()) QSKIP("the tool changes owners as root");
        QFETCH(QString, kind);
        QFETCH(int, exitCode);

        // Holds what must stay out of the tool's folder. It comes from the same temporary location
        // as m_root, which matters for the hard link: link() cannot cross file systems.
        QTemporaryDir scratch;
        const QString tool = m_dir + QStringLiteral("/Permission");
        const QString service = m_dir + QStringLiteral("/velnord");
        const QString victim = scratch.filePath(QStringLiteral("victim"));
        const QString marker = scratch.filePath(QStringLiteral("shell-ran"));
        QFile::remove(service);
        writeService(victim);
        // The victim has the very bytes the tool accepts, so the symlink and outside rows are
        // refused for where the file is and not for its content. Its owner, group and mode differ
        // from what the tool sets, so any change would show.
        setOwnerAndMode(victim, kNobody, gid_t(kNobody), 0775);

        QString argument = service;
        if (kind == QLatin1String("service") || kind == QLatin1String("dotdot")) {
            writeService(service);
            setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
            // m_dir ends in MacOS, so going up and back down leads to the same file. The row shows
            // that the place is judged after resolving the path, not by its spelling.
            if (kind == QLatin1String("dotdot")) argument = m_dir + QStringLiteral("/../MacOS/velnord");
        } else if (kind == QLatin1String("foreign")) {
            writeForeign(service);
            setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
        } else if (kind == QLatin1String("hardlink")) {
            writeService(service);
            setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
            // The second name lies in another folder but leads to the same inode, whose link count
            // becomes 2.
            QVERIFY(::link(QFile::encodeName(service).constData(),
                           QFile::encodeName(scratch.filePath(QStringLiteral("second"))).constData()) == 0);
        } else if (kind == QLatin1String("symlink")) {
            // The first argument is the target: this creates the link velnord in the tool's
            // folder, pointing at the victim.
            QVERIFY(QFile::link(victim, service));
        } else if (kind == QLatin1String("other name")) {
            // The tool names itself: right folder, existing file, wrong name. The later check of
            // toolStat shows that it did not make itself set-user-ID.
            argument = m_dir + QStringLiteral("/Permission");
        } else if (kind == QLatin1String("outside")) {
            argument = scratch.filePath(QStringLiteral("velnord"));
            QVERIFY(QFile::copy(victim, argument));
            setOwnerAndMode(argument, kNobody, gid_t(kNobody), 0775);
        }

        // The command text is never given to a shell.
        const QString command = QStringLiteral("chmod u+s x; touch '") + marker + QLatin1Char('\'');
        // The text begins like a genuine chmod command and continues with a second one that
        // creates the marker, so the marker's absence shows that no shell ran it. The accepted
        // rows must ignore it as well, not just the refused ones.
        QCOMPARE(runPermission(tool, {argument, command}), exitCode);
        QVERIFY(!QFile::exists(marker));
        // Checked for each kind; in the symlink row it shows that neither the owner change nor the
        // mode change went through the link.
        const struct stat victimStat = statOf(victim);
        QCOMPARE(victimStat.st_uid, kNobody);
        QVERIFY(!(victimStat.st_mode & S_ISUID));
        const struct stat toolStat = statOf(tool);
        QVERIFY(!(toolStat.st_mode & S_ISUID));
        // In these rows the argument is a regular file that must keep its owner. The symlink row
        // is left out because statOf would describe the link, and the victim is covered above.
        if (kind == QLatin1String("outside") || kind == QLatin1String("foreign") || kind == QLatin1String("hardlink")) {
            QCOMPARE(statOf(argument).st_uid, kNobody);
            QVERIFY(!(statOf(argument).st_mode & S_ISUID));
        }
        if (exitCode == 0) {
            const struct stat st = statOf(service);
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_gid, gid_t(0));
            // The mask removes the file type bits from st_mode. The file began as 0775 and must
            // end as exactly 04755.
            QCOMPARE(st.st_mode & 07777, mode_t(04755)); // group write dropped
        }
        QFile::remove(service);
    }

    // Permission trusts no folder that anyone but root may write, nor one below such a folder:
    // each layout holds the tool and the service in <layout>/parent/app; `folder` is changed as
    // named, and the tool is run through `via` (a link of the layout, or the real path).
    void permissionToolFolderLayouts_data()
    {
        // Each refused row departs from "all good" in one respect, so the reason in the message
        // can be tied to that one change.
        QTest::addColumn<QString>("folder"); // "app" or "parent"
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("othersOwn");
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<QString>("why"); // empty: accepted
        QTest::newRow("all good") << "app" << 0755u << false << false << QString();
        QTest::newRow("owned by another user")
            << "app" << 0755u << true << false << "app: owned by user 65534, not root";
        QTest::newRow("group-writable") << "app" << 0775u << false << false << "app: writable by its group";
        // The sticky bit stops users from deleting each other's files but not from adding their
        // own, so a parent with it is refused like one without.
        QTest::newRow("world-writable sticky parent")
            << "parent" << 01777u << false << false << "parent: writable by everyone (sticky)";
        QTest::newRow("a parent writable by another user")
            << "parent" << 0755u << true << false << "parent: owned by user 65534, not root";
        QTest::newRow("a link in the path") << "app" << 0755u << false << true << "link: a symbolic link, not a folder";
    }
    void permissionToolFolderLayouts()
    {
        if (!isRoot()) QSKIP("the tool changes owners as root");
        QFETCH(QString, folder);
        QFETCH(uint, mode);
        QFETCH(bool, othersOwn);
        QFETCH(bool, viaLink);
        QFETCH(QString, why);

        QTemporaryDir layout; // root's, 0700, in a /tmp only root may write
        const QString app = layout.filePath(QStringLiteral("parent/app"));
        QVERIFY(QDir().mkpath(app));
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7755 means 0755.
        // QTemporaryDir starts with access for its owner alone.
        QVERIFY(QFile::setPermissions(layout.path(), QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::copy(QStringLiteral(PERMISSION_STANDIN_TOOL), app + QStringLiteral("/Permission")));
        writeService(app + QStringLiteral("/velnord"));
        setOwnerAndMode(app + QStringLiteral("/velnord"), kNobody, gid_t(kNobody), 0775);
        const QString changed =
            layout.filePath(folder == QLatin1String("app") ? QStringLiteral("parent/app") : QStringLiteral("parent"));
        // Comes after the files are in place, and touches just the folder named by the row; a row
        // for "app" leaves the parent as mkpath made it.
        setOwnerAndMode(changed, othersOwn ? kNobody : 0, othersOwn ? gid_t(kNobody) : 0, mode_t(mode));
        QString dir = app;
        if (viaLink) {
            QVERIFY(QFile::link(layout.filePath(QStringLiteral("parent")), layout.filePath(QStringLiteral("link"))));
            // The link stands for "parent", so link/app is the same folder as parent/app. Tool and
            // service are both named through it, which makes the link the single odd thing on the
            // path.
            dir = layout.filePath(QStringLiteral("link/app"));
        }

        const QString service = dir + QStringLiteral("/velnord");
        const auto [exitCode, errors] = runPermissionCapturing(dir + QStringLiteral("/Permission"),
                                                               {service, PrivilegedLaunch::chmodCommand(service)});
        // Read through the real path in either case, so the result does not depend on the link.
        const struct stat st = statOf(app + QStringLiteral("/velnord"));
        if (why.isEmpty()) {
            QCOMPARE(exitCode, 0);
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_mode & 07777, mode_t(04755));
        } else {
            QCOMPARE(exitCode, 1);
            QVERIFY2(errors.startsWith(QStringLiteral("Permission: refused: unsafe folder")), qPrintable(errors));
            // The start and the end of the message are compared and the middle is left open,
            // because the temporary folder's name differs from run to run. Trimming takes off the
            // line break that would hide the ending.
            QVERIFY2(errors.trimmed().endsWith(why), qPrintable(errors));
            QCOMPARE(st.st_uid, kNobody); // nothing changed
            QVERIFY(!(st.st_mode & S_ISUID));
            // The two files are Permission and velnord. Hidden files are counted as well, so a
            // temporary copy with a leading dot would be found.
            QCOMPARE(QDir(app).entryList(QDir::Files | QDir::Hidden).size(), 2); // no copy left behind
        }
    }

    // The file's owner holds a writable descriptor and a writable shared mapping
    // of the service while the tool runs. Writes through both afterwards must not
    // reach the set-user-ID file: the path names a fresh root-owned copy with the
    // stand-in's bytes, and the owner's inode stays theirs, without set-user-ID.
    void permissionToolNeverChangesTheCallersInode()
    {
        if (!isRoot()) QSKIP("the tool changes owners as root");
        const QString tool = m_dir + QStringLiteral("/Permission");
        const QString service = m_dir + QStringLiteral("/velnord");
        writeService(service);
        setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
        const QByteArray name = QFile::encodeName(service);
        // Opened before the tool runs, while the name still leads to the caller's inode. A shared
        // mapping with PROT_WRITE needs a descriptor open for reading and writing.
        const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Keeps the size for the mapping and the inode number for the comparison afterwards.
        const struct stat before = statOf(service);
        void* mapping = ::mmap(nullptr, size_t(before.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        QVERIFY(mapping != MAP_FAILED);

        QCOMPARE(runPermission(tool, {service, PrivilegedLaunch::chmodCommand(service)}), 0);
        // This write goes through the mapping and the next one through the descriptor, at offsets
        // 0 and 1, so neither covers the other. Both come after the tool has succeeded, which is
        // when they would do harm if the inode were shared.
        static_cast<char*>(mapping)[0] = 'X';
        QCOMPARE(::msync(mapping, size_t(before.st_size), MS_SYNC), 0);
        QCOMPARE(::pwrite(fd, "Y", 1, 1), ssize_t(1));

        const struct stat after = statOf(service);
        // The open descriptor keeps the old inode in existence, so its number cannot have been
        // reused for the new file and a different number really means a different file.
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(after.st_uid, uid_t(0));
        QCOMPARE(after.st_mode & 07777, mode_t(04755));
        QFile standIn(QStringLiteral(STANDIN_SERVICE));
        QVERIFY(standIn.open(QIODevice::ReadOnly));
        QFile installed(service);
        QVERIFY(installed.open(QIODevice::ReadOnly));
        // Had the tool kept the caller's inode, the bytes written above would show up in this
        // comparison.
        QCOMPARE(installed.readAll(), standIn.readAll());
        struct stat old {};
        // Goes through the descriptor because the path now names the new file.
        QCOMPARE(::fstat(fd, &old), 0);
        QCOMPARE(old.st_uid, kNobody);
        QVERIFY(!(old.st_mode & S_ISUID));
        ::munmap(mapping, size_t(before.st_size));
        ::close(fd);
        QFile::remove(service);
    }

    // The tool of the product accepts the velnord of its own build and nothing else.
    void productPermissionAcceptsOnlyItsVelnord()
    {
#ifndef VELNORD_BINARY
        QSKIP("built without the service");
#else
        if (!isRoot()) QSKIP("the tool changes owners as root");
        QTemporaryDir bundle;
        const QString tool = bundle.filePath(QStringLiteral("Permission"));
        const QString service = bundle.filePath(QStringLiteral("velnord"));
        // The one test that uses the tool built for the product; the others use the variant that
        // accepts the test service.
        QVERIFY(QFile::copy(QStringLiteral(PERMISSION_TOOL), tool));
        writeService(service);
        setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
        // The test service, accepted by the other tool, is refused by this one with the ordinary
        // refusal code 1, and its owner stays. The same tool then has to accept the real service
        // in the same place, so the bytes alone decide.
        QCOMPARE(runPermission(tool, {service, PrivilegedLaunch::chmodCommand(service)}), 1);
        QCOMPARE(statOf(service).st_uid, kNobody);

        QFile::remove(service);
        QVERIFY(QFile::copy(QStringLiteral(VELNORD_BINARY), service));
        setOwnerAndMode(service, kNobody, gid_t(kNobody), 0775);
        QCOMPARE(runPermission(tool, {service, PrivilegedLaunch::chmodCommand(service)}), 0);
        QCOMPARE(statOf(service).st_uid, uid_t(0));
        QVERIFY(statOf(service).st_mode & S_ISUID);
#endif
    }

    // How the Linux platform file runs a tool as root: directly when already
    // root, through pkexec otherwise, and not at all without pkexec.
    void runAsRootOnLinux_data()
    {
        // In the first row pkexec is available too, which shows that root bypasses it by choice
        // and not for lack of it.
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<bool>("withPkexec");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("ran"); // what the tool or pkexec recorded
        QTest::newRow("root runs the tool itself") << false << true << "started"
                                                   << "tool a b";
        // TOOL is a placeholder: the tool's path lies in a temporary folder that does not exist
        // yet when the table is built, so the test puts the path in before comparing.
        QTest::newRow("a user goes through pkexec") << true << true << "started"
                                                    << "pkexec --disable-internal-agent TOOL a b";
        QTest::newRow("a user without pkexec") << true << false << "refused" << QString();
    }
    void runAsRootOnLinux()
    {
#ifndef __linux__
        QSKIP("the Linux platform file");
#endif
        if (!isRoot() || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("switches to another user with setpriv as root");
        QFETCH(bool, asNobody);
        QFETCH(bool, withPkexec);
        QFETCH(QString, outcome);
        QFETCH(QString, ran);

        QTemporaryDir scratch;
        // Open to everybody (0777), because in the pkexec row the record file is created by the
        // other user.
        QVERIFY(QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7777)));
        const QString record = scratch.filePath(QStringLiteral("record"));
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // Writes a small shell script and makes it executable. A QVERIFY that fails in here ends
        // the lambda, not the test.
        const auto script = [](const QString& path, const QByteArray& body) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + body);
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::Permissions(0x7755)));
        };
        const QString tool = scratch.filePath(QStringLiteral("tool"));
        // The script notes its own name and its arguments in the record, so one file tells which
        // program ran and with what.
        script(tool, "echo tool \"$@\" > '" + record.toUtf8() + "'\n");
        // This pkexec records how it was called and does not run the tool; otherwise the tool
        // would overwrite the record with its own line.
        if (withPkexec) script(bin + QStringLiteral("/pkexec"), "echo pkexec \"$@\" > '" + record.toUtf8() + "'\n");

        QStringList command;
        // Goes in front of the helper's command line. setpriv wants to be told what to do with the
        // supplementary groups when it changes the group, and clearing them also keeps root's
        // groups from being inherited.
        if (asNobody)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                    << QStringLiteral("--clear-groups");
        // A copy the other user can reach wherever the build tree lies.
        const QString helperCopy = scratch.filePath(QStringLiteral("privileged_run_helper"));
        QVERIFY(QFile::copy(QStringLiteral(PRIVILEGED_RUN_HELPER), helperCopy));
        QVERIFY(QFile::setPermissions(helperCopy, QFileDevice::Permissions(0x7755)));
        command << helperCopy << tool << QStringLiteral("a") << QStringLiteral("b");
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With bin first, the script wins over a pkexec installed on the system, while setpriv and
        // the shell's tools are still found.
        environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        helper.setProcessEnvironment(environment);
        helper.start(command.first(), command.mid(1));
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()).trimmed(), outcome);
        if (ran.isEmpty()) {
            // As in launch(), absence needs a pause: a wrongly started tool gets time to write its
            // record.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(record));
        } else {
            // Waits for content, not for existence: the shell creates the file for the redirection
            // before echo writes to it, so an existing record may still be empty.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 5000);
            QFile file(record);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), QString(ran).replace(QStringLiteral("TOOL"), tool));
        }
    }

    // "--admin-token" prints admin.token beside the service after the same
    // checks of the service; only a single-link token file of root's is read.
    void permissionToolPrintsTheAdminToken()
    {
        if (!isRoot()) QSKIP("the token file belongs to root");
        QTemporaryDir scratch;
        const QString tool = m_dir + QStringLiteral("/Permission");
        const QString service = m_dir + QStringLiteral("/velnord");
        const QString tokenPath = m_dir + QStringLiteral("/admin.token");
        writeService(service);
        QFile::remove(tokenPath);
        QFile token(tokenPath);
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write(QByteArray(64, 'b') + "\n");
        token.close();
        // The state that is accepted: root's, readable by its owner alone, one link. The cases
        // below change one thing and put it back before the next.
        setOwnerAndMode(tokenPath, 0, 0, 0400);

        // The tool's exit code (-1: no normal exit within 10 s) and what it printed.
        struct Printed {
            int exitCode;
            QByteArray output;
        };
        // Runs the tool afresh on each call, so the same lambda serves for each state of the
        // files.
        const auto printToken = [&] {
            QProcess process;
            process.start(tool, {QStringLiteral("--admin-token"), service});
            const bool exited = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit;
            return Printed{exited ? process.exitCode() : -1, process.readAllStandardOutput()};
        };

        Printed printed = printToken();
        QCOMPARE(printed.exitCode, 0);
        // The token comes out with its line break, exactly as stored.
        QCOMPARE(printed.output, QByteArray(64, 'b') + "\n");

        // A second link, or another owner: refused, nothing printed.
        const QByteArray second = QFile::encodeName(scratch.filePath(QStringLiteral("second")));
        QVERIFY(::link(QFile::encodeName(tokenPath).constData(), second.constData()) == 0);
        printed = printToken();
        QCOMPARE(printed.exitCode, 1);
        QCOMPARE(printed.output, QByteArray());
        // Back to a single link, so that the next refusal can be due to the owner alone.
        QVERIFY(::unlink(second.constData()) == 0);
        setOwnerAndMode(tokenPath, kNobody, gid_t(kNobody), 0400);
        QCOMPARE(printToken().exitCode, 1);

        // Not the service: the token stays where it is.
        writeForeign(service);
        // The token file is made acceptable again; the foreign service is then the only reason
        // left for refusing.
        setOwnerAndMode(tokenPath, 0, 0, 0400);
        printed = printToken();
        QCOMPARE(printed.exitCode, 1);
        QCOMPARE(printed.output, QByteArray());
        QFile::remove(tokenPath);
        QFile::remove(service);
    }

    // The admin token for one change in strict mode: Permission prints it, run
    // as root through pkexec (here the simulator of tools/, which approves or
    // denies); a refusal gives nothing.
    void adminTokenThroughPkexec_data()
    {
        // The answer is handed to the simulator through the environment; the outcome is the line
        // the helper prints. A denial and a missing agent have to stay distinguishable.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("approved") << "approve"
                                  << "output 0123";
        QTest::newRow("denied") << "deny"
                                << "refused";
        QTest::newRow("no polkit agent") << "no-agent"
                                         << "refused no agent";
    }
    void adminTokenThroughPkexec()
    {
#ifndef __linux__
        QSKIP("the Linux platform file");
#endif
        if (!isRoot() || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("switches to another user with setpriv as root");
        QFETCH(QString, answer);
        QFETCH(QString, outcome);
        QTemporaryDir scratch;
        // 0755 is enough here: the other user reads and runs files in this folder but writes none.
        QVERIFY(QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7755)));
        const QString tool = scratch.filePath(QStringLiteral("tool"));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Prints the short token only if its first argument is --admin-token, so "output 0123"
        // also proves that the arguments arrive in their order.
        file.write("#!/bin/sh\n[ \"$1\" = --admin-token ] && echo 0123\n");
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::Permissions(0x7755)));
        const QString helperCopy = scratch.filePath(QStringLiteral("privileged_run_helper"));
        QVERIFY(QFile::copy(QStringLiteral(PRIVILEGED_RUN_HELPER), helperCopy));
        QVERIFY(QFile::setPermissions(helperCopy, QFileDevice::Permissions(0x7755)));

        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Puts the folder with the simulated pkexec ahead of the system's. The macro has to be a
        // string literal, since it is joined with the rest at compile time.
        environment.insert(QStringLiteral("PATH"), QStringLiteral(VELNOR_TOOLS_DIR ":/usr/bin:/bin"));
        environment.insert(QStringLiteral("VELNOR_PKEXEC_ANSWER"), answer);
        helper.setProcessEnvironment(environment);
        // Everything after the tool's path is passed on to it. The path x/velnord need not exist,
        // as the script above looks at its first argument alone.
        helper.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), helperCopy, QStringLiteral("--output"), tool,
                      QStringLiteral("--admin-token"), QStringLiteral("x/velnord")});
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()).trimmed(), outcome);
    }

    // The tokens that adminToken passes on: 64 lower-case hex digits and at most a line break.
    void adminTokenParsing_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("accepted");
        const QByteArray token(64, 'a');
        QTest::newRow("with newline") << token + "\n" << true;
        QTest::newRow("without newline") << token << true;
        QTest::newRow("capitals") << QByteArray(64, 'A') << false;
        QTest::newRow("short") << QByteArray(63, 'a') << false;
        // The second line makes 130 bytes in all; the output is rejected as a whole rather than
        // cut to its first token.
        QTest::newRow("two lines") << token + "\n" + token + "\n" << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void adminTokenParsing()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, accepted);
        QStringList seen;
        // No process runs and no file is touched: the lambda returns the row's output directly, so
        // /opt/v need not exist and root is not needed.
        const QByteArray token =
            PrivilegedLaunch::adminToken(QStringLiteral("/opt/v"), QStringLiteral("velnord"),
                                         [&](const QString& tool, const QStringList& arguments, const QString& prompt) {
                                             seen = QStringList{tool, prompt} + arguments;
                                             // Even the "empty" row returns an optional that holds
                                             // a value: it tests a tool that ran and printed
                                             // nothing, not a refused authorization.
                                             return std::optional<QByteArray>(output);
                                         });
        // Accepted output is returned without its line break, so both accepted rows give the same
        // 64 characters; rejected output gives an empty array.
        QCOMPARE(token, accepted ? QByteArray(64, 'a') : QByteArray());
        QCOMPARE(seen, (QStringList{QStringLiteral("/opt/v/Permission"), PrivilegedLaunch::adminPrompt(),
                                    QStringLiteral("--admin-token"), QStringLiteral("/opt/v/velnord")}));
    }

    void permissionToolUsage()
    {
        const QString tool = m_dir + QStringLiteral("/Permission");
        // Too few arguments give 2, apart from the 1 of a refusal. The arguments are counted
        // before the service is looked at, so this test sets up no file and runs without root.
        QCOMPARE(runPermission(tool, {}), 2);
        QCOMPARE(runPermission(tool, {m_dir + QStringLiteral("/velnord")}), 2);
    }
};

// Permission refuses any folder below a world-writable one, /tmp included: as root, the tests run
// in a mount namespace of their own whose /tmp is an empty tmpfs that only root may write.
int main(int argc, char* argv[])
{
    // Has to come before anything creates a temporary file; folders made earlier would be hidden
    // under the new mount. Without root the mounts are not possible, and the tests that depend on
    // them skip.
    if (::geteuid() == 0) {
        // Marking the whole tree private comes between the two other steps: where / is a shared
        // mount, the new /tmp would otherwise spread to the rest of the system. A failure ends the
        // run, because the tool would refuse the folders in an ordinary /tmp and the tests would
        // fail for the wrong reason.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") != 0) {
            std::perror("private /tmp");
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    // Constructing the object creates m_root, so it stands after the mount and its folder lies in
    // the new /tmp.
    TestPrivilegedLaunch test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_privilegedlaunch.moc"
