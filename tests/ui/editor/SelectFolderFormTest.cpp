// The storage folder dialog: the path and access record it returns, the network group's enabling,
// and the test of a network folder against the mount table.
#include "codec/StoragePaths.h"
#include "storage/Drives.h"
#include "store/Settings.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/StartedWindow.h"
#include "ui/editor/SelectFolderForm.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using SelectFolderFormTest = test::ModelDatabaseFixture;

TEST_F(SelectFolderFormTest, ReturnsThePathAndTheAccessRecord)
{
    dm.settings().write(QStringLiteral("LastLocalStoragePath"), QStringLiteral("/mnt/last"));
    struct Case {
        const char* name;
        QString path, login, password;
        bool accepted;
        QString fullpath;
        bool hasAccess;
    };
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
        SelectFolderForm form(dm.settings(), TStoragePath{});
        EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("edPath"))->text(), QStringLiteral("/mnt/last"));
        form.findChild<QLineEdit*>(QStringLiteral("edPath"))->setText(c.path);
        EXPECT_EQ(form.findChild<QGroupBox*>(QStringLiteral("gbNetwork"))->isEnabled(), c.path.startsWith(QStringLiteral("//"))) << "network group";
        form.findChild<QLineEdit*>(QStringLiteral("edLogin"))->setText(c.login);
        form.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(c.password);
        form.accept();
        EXPECT_EQ(form.result().has_value(), c.accepted);
        if (!form.result())
            continue;
        EXPECT_EQ(form.result()->fullpath, c.fullpath);
        EXPECT_EQ(!form.result()->accessParam.isEmpty(), c.hasAccess);
        if (c.hasAccess) {
            const AccessParam access = ReadAccessParam(form.result()->accessParam);
            EXPECT_EQ(access.login, c.login);
            EXPECT_EQ(access.password, c.password);
            EXPECT_FALSE(form.result()->accessParam.contains(c.password)); // stored scrambled
        }
    }
    SelectFolderForm shown(dm.settings(), TStoragePath{QStringLiteral("//nas/share/backups"), LocalStorage,
                                                       BuildAccessParam(QStringLiteral("me"), QStringLiteral("pw")), 0});
    shown.show();
    test::saveScreenshot(&shown, QStringLiteral("editor-storage-folder"));
    EXPECT_EQ(test::unnamedControls(&shown), QStringList());
}

TEST_F(SelectFolderFormTest, ANetworkFolderIsFoundWhereItsShareIsMounted)
{
    test::TempDir root;
    root.write(QStringLiteral("proc/self/mountinfo"),
               "36 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "40 36 0:50 / /mnt/nas rw - cifs //NAS/Share rw\n");
    QDir().mkpath(root.file(QStringLiteral("gvfs/smb-share:server=other,share=docs")));
    const MountTableSource source(root.path());
    const QString gvfs = root.file(QStringLiteral("gvfs"));
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//nas/share/backups"), source, gvfs), QStringLiteral("/mnt/nas/backups"));
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//Other/Docs/x"), source, gvfs),
              gvfs + QStringLiteral("/smb-share:server=other,share=docs/x"));
    EXPECT_EQ(mountedShareFolder(QStringLiteral("//absent/share"), source, gvfs), QString());
    EXPECT_EQ(mountedShareFolder(QStringLiteral("/local/path"), source, gvfs), QString());
}

} // namespace
} // namespace tb::ui
