// The storage folder dialog: the path and access record it returns, the network group's enabling,
// and the test of a network folder against the mount table.
#include "codec/StoragePaths.h"
#include "storage/Drives.h"
#include "store/Settings.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/editor/FakeMounts.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/StartedWindow.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/SelectFolderForm.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using SelectFolderFormTest = test::ModelDatabaseFixture;

// Each case types a path, login and password into a fresh form and presses OK. A refused input
// must leave no result. An accepted one must give the trimmed path, plus an access record that is
// kept only for a path beginning with "//".
TEST_F(SelectFolderFormTest, ReturnsThePathAndTheAccessRecord)
{
    // Written before any form is made: a form given an empty TStoragePath is expected to open with
    // this last local folder in its path box, as checked on every pass of the loop.
    dm.settings().write(QStringLiteral("LastLocalStoragePath"), QStringLiteral("/mnt/last"));
    struct Case {
        const char* name;
        QString path, login, password;
        bool accepted;
        QString fullpath;
        bool hasAccess;
    };
    // The root "/" keeps its only separator, while " /mnt/disk/backups/ " loses both its blanks
    // and its trailing separator. The login "me#x" is refused because '#' separates the fields of
    // the record.
    const Case cases[] = {
        {"a local folder, trailing separator dropped", QStringLiteral(" /mnt/disk/backups/ "), {}, {}, true,
         QStringLiteral("/mnt/disk/backups"), false},
        {"the root keeps its separator", QStringLiteral("/"), {}, {}, true, QStringLiteral("/"), false},
        {"a network folder with its login", QStringLiteral("//nas/share/backups"), QStringLiteral("me"),
         QStringLiteral("pw"), true, QStringLiteral("//nas/share/backups"), true},
        {"a login for a local folder is not kept", QStringLiteral("/data"), QStringLiteral("me"), QStringLiteral("pw"), true,
         QStringLiteral("/data"), false},
        {"a login holding the record separator", QStringLiteral("//nas/share"), QStringLiteral("me#x"), {}, false, {}, false},
        {"a path with a forbidden character", QStringLiteral("/data/a|b"), {}, {}, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so no text, enabling or result carries over from the case
        // before.
        SelectFolderForm form(dm.settings(), TStoragePath{});
        EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("edPath"))->text(), QStringLiteral("/mnt/last"));
        form.findChild<QLineEdit*>(QStringLiteral("edPath"))->setText(c.path);
        // The group follows the raw typed text. It is enabled only when that text starts with
        // "//", so only the two network cases enable it.
        EXPECT_EQ(form.findChild<QGroupBox*>(QStringLiteral("gbNetwork"))->isEnabled(), c.path.startsWith(QStringLiteral("//"))) << "network group";
        form.findChild<QLineEdit*>(QStringLiteral("edLogin"))->setText(c.login);
        form.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(c.password);
        form.accept();
        // accept() on refused input leaves result() empty; the loop then skips the field checks
        // for that case.
        EXPECT_EQ(form.result().has_value(), c.accepted);
        if (!form.result())
            continue;
        EXPECT_EQ(form.result()->fullpath, c.fullpath);
        // An empty accessParam stands for "no record": "/data" typed with "me"/"pw" still gives an
        // empty one.
        EXPECT_EQ(!form.result()->accessParam.isEmpty(), c.hasAccess);
        if (c.hasAccess) {
            // ReadAccessParam must give back exactly the login and password typed, so the stored
            // text round-trips.
            const AccessParam access = ReadAccessParam(form.result()->accessParam);
            EXPECT_EQ(access.login, c.login);
            EXPECT_EQ(access.password, c.password);
            // The stored record must not hold the password "pw" as plain text.
            EXPECT_FALSE(form.result()->accessParam.contains(c.password)); // stored scrambled
        }
    }
    // A form opened on an existing network folder with its record, used only for the title,
    // screenshot and screen-reader checks; the trailing 0 is passed as it stands.
    SelectFolderForm shown(dm.settings(), TStoragePath{QStringLiteral("//nas/share/backups"), LocalStorage,
                                                       BuildAccessParam(QStringLiteral("me"), QStringLiteral("pw")), 0});
    shown.show();
    EXPECT_EQ(shown.windowTitle(), QStringLiteral("Local or network folder"));
    test::saveScreenshot(&shown, QStringLiteral("editor-storage-folder"));
    // An empty list means every control on the shown form carries a name a screen reader can
    // announce.
    EXPECT_EQ(test::unnamedControls(&shown), QStringList());
}

// A folder that does not exist yet is only noted; one on a disk that is not mounted is refused,
// naming where the disk belongs; the part of a path before its date variables must exist.
TEST_F(SelectFolderFormTest, NotesOnAStorageFolder)
{
    // The fake mount table decides which disks count as mounted: the expected notes below show one
    // user disk under /media as mounted and the others as absent.
    const test::FakeMounts mounts;
    test::TempDir dir;
    // Only "backups" is made in the temp folder, so every "new/..." path has no existing part
    // below the temp folder itself.
    QDir().mkpath(dir.file(QStringLiteral("backups")));
    const auto missing = [](const QString& path) {
        return QStringLiteral("The folder \"%1\" does not exist yet: it will be created at the first run.").arg(path);
    };
    // The refusal names the mount point (two levels under /media or /run/media for a user's disk,
    // one level for the system's own /media) and then the full folder.
    const auto unmounted = [](const QString& mount, const QString& path) {
        return QStringLiteral("The disk that belongs at \"%1\" is not mounted: the folder \"%2\" would be created on "
                              "the system disk. Mount the disk, or choose another folder.")
            .arg(mount, path);
    };
    struct Case {
        const char* name;
        QString path;
        QString text;
        bool refused;
    };
    const Case cases[] = {
        {"a folder that exists", dir.file(QStringLiteral("backups")), {}, false},
        {"a folder that does not exist yet", dir.file(QStringLiteral("new/backups")),
         missing(dir.file(QStringLiteral("new/backups"))), false},
        {"date variables below a folder that exists", dir.file(QStringLiteral("backups/[YYYY]/[MM]")), {}, false},
        {"date variables below one that does not", dir.file(QStringLiteral("new/[YYYY]")),
         missing(dir.file(QStringLiteral("new/[YYYY]"))), false},
        {"a user's disk that is mounted", QStringLiteral("/media/anna/Disk/backups"),
         missing(QStringLiteral("/media/anna/Disk/backups")), false},
        {"a user's disk that is not", QStringLiteral("/media/anna/Other/backups"),
         unmounted(QStringLiteral("/media/anna/Other"), QStringLiteral("/media/anna/Other/backups")), true},
        {"/run/media not mounted", QStringLiteral("/run/media/anna/Gone/b"),
         unmounted(QStringLiteral("/run/media/anna/Gone"), QStringLiteral("/run/media/anna/Gone/b")), true},
        {"a disk of the system's own /media", QStringLiteral("/media/usb0/backups"),
         unmounted(QStringLiteral("/media/usb0"), QStringLiteral("/media/usb0/backups")), true},
        {"a network folder", QStringLiteral("//nas/share/backups"), {}, false},
        {"nothing", QStringLiteral("  "), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mount table is passed in, so the result depends on the fake and not on the machine
        // running the test.
        const StorageFolderNote note = storageFolderNote(c.path, mounts.source());
        EXPECT_EQ(note.text, c.text);
        EXPECT_EQ(note.refused, c.refused);
    }
}

// The dialog says so below the path as it is typed, and OK refuses a folder on an absent disk.
TEST_F(SelectFolderFormTest, TellsAboutTheFolderAndRefusesAnAbsentDisk)
{
    const test::FakeMounts mounts;
    test::TempDir dir;
    SelectFolderForm form(dm.settings(), TStoragePath{});
    // Set before show() and before any typing, so the first note is already computed from the fake
    // table.
    form.mountTable = mounts.source();
    form.show();
    auto* path = form.findChild<QLineEdit*>(QStringLiteral("edPath"));
    auto* note = form.findChild<QLabel*>(QStringLiteral("lblNote"));
    ASSERT_NE(note, nullptr);

    path->setText(dir.path());
    // An existing folder needs no note, so the label stays hidden.
    EXPECT_FALSE(note->isVisible());

    const QString fresh = dir.file(QStringLiteral("new backups"));
    // A name with a blank that does not exist yet: the note shows but OK still accepts it.
    path->setText(fresh);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(test::shownText(note).contains(QStringLiteral("will be created at the first run")))
        << note->text().toStdString();
    test::saveScreenshot(&form, QStringLiteral("editor-storage-folder-new"));
    form.accept();
    ASSERT_TRUE(form.result().has_value());
    EXPECT_EQ(form.result()->fullpath, fresh);
    // The dialog only returns the path; it must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(fresh)); // made by the first run, not by the dialog

    SelectFolderForm absent(dm.settings(), TStoragePath{});
    absent.mountTable = mounts.source();
    absent.show();
    // This disk is absent from the fake table, so the note is a refusal.
    absent.findChild<QLineEdit*>(QStringLiteral("edPath"))->setText(QStringLiteral("/media/anna/USB/backups"));
    auto* refused = absent.findChild<QLabel*>(QStringLiteral("lblNote"));
    EXPECT_TRUE(refused->isVisible());
    EXPECT_TRUE(test::shownText(refused).startsWith(QStringLiteral("The disk that belongs at \"/media/anna/USB\" is not mounted")))
        << refused->text().toStdString();
    test::saveScreenshot(&absent, QStringLiteral("editor-storage-folder-absent-disk"));
    // OK is refused: there is no result and the dialog stays open for another choice.
    absent.accept();
    EXPECT_FALSE(absent.result().has_value());
    EXPECT_TRUE(absent.isVisible());
}

TEST_F(SelectFolderFormTest, ANetworkFolderIsFoundWhereItsShareIsMounted)
{
    test::TempDir root;
    // Mount info written under the temp root: one cifs mount of "//NAS/Share" at /mnt/nas beside
    // the root filesystem.
    root.write(QStringLiteral("proc/self/mountinfo"),
               "36 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "40 36 0:50 / /mnt/nas rw - cifs //NAS/Share rw\n");
    // A gvfs-style folder for a share that mountinfo does not list.
    QDir().mkpath(root.file(QStringLiteral("gvfs/smb-share:server=other,share=docs")));
    // The source reads proc/self/mountinfo below the given root instead of the real one.
    const MountTableSource source(root.path());
    const QString gvfs = root.file(QStringLiteral("gvfs"));
    // Server and share match regardless of case. The rest of the path, "backups", is appended to
    // the mount point.
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//nas/share/backups"), source, gvfs), QStringLiteral("/mnt/nas/backups"));
    // A share that only exists as a gvfs folder is found by lowercased server and share:
    // "//Other/Docs/x" gives ".../smb-share:server=other,share=docs/x".
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//Other/Docs/x"), source, gvfs),
              gvfs + QStringLiteral("/smb-share:server=other,share=docs/x"));
    // An unknown share and a local path both give an empty string.
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//absent/share"), source, gvfs), QString());
    EXPECT_EQ(mountedShareFolder(QStringLiteral("/local/path"), source, gvfs), QString());
}

} // namespace
} // namespace tb::ui
