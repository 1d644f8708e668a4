// Folders that must be private to the user: made 0700 when missing, refused when they are a link,
// open to others or someone else's.
#include "base/AppInfo.h"
#include "base/Translator.h"
#include "platform/PrivateFolder.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

// Uses lstat so a link reports its own mode; a missing path gives 07777, which none of the
// expected modes matches.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(PrivateFolder, MadeOrRefused)
{
    struct Case {
        const char* name;
        // Prepares `path` (nothing: it is missing, parents included); `other` is a private folder.
        std::function<void(const QString& path, const QString& other)> make;
        PrivateFolderFault fault;
        bool needsRoot = false;
    };
    // Makes the folder 0700 and then sets the mode with chmod, so the final mode does not depend
    // on the umask.
    const auto mkdirMode = [](const QString& path, mode_t mode) {
        ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const Case cases[] = {
        {"missing with its parents: made 0700", {}, PrivateFolderFault::None},
        {"ours and 0700", [&](const QString& p, const QString&) { mkdirMode(p, 0700); }, PrivateFolderFault::None},
        {"a link to a private folder",
         [](const QString& p, const QString& other) {
             ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
         },
         PrivateFolderFault::NotAFolder},
        {"a file", [](const QString& p, const QString&) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); },
         PrivateFolderFault::NotAFolder},
        {"0755", [&](const QString& p, const QString&) { mkdirMode(p, 0755); }, PrivateFolderFault::OpenToOthers},
        {"0710", [&](const QString& p, const QString&) { mkdirMode(p, 0710); }, PrivateFolderFault::OpenToOthers},
        {"another user's",
         [&](const QString& p, const QString&) {
             mkdirMode(p, 0700);
             // Gives the folder to another user and group id; only root may do this, which is why
             // the case sets needsRoot.
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
         },
         PrivateFolderFault::ForeignOwner, true},
    };
    const mode_t umaskBefore = ::umask(0); // the folders made must not depend on it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        test::TempDir dir;
        const QString other = dir.file(QStringLiteral("other"));
        // This private folder is the target of the link case.
        ASSERT_TRUE(makePrivatePath(other));
        const bool missing = !c.make;
        // The missing case uses a/b/temp, so both parent levels must be made as well, and they are
        // checked below.
        const QString path = dir.file(missing ? QStringLiteral("a/b/temp") : QStringLiteral("temp"));
        if (c.make)
            c.make(path, other);
        EXPECT_EQ(preparePrivateFolder(path), c.fault);
        const QString text = checkPrivateFolder(path);
        // checkPrivateFolder returns an empty text exactly when no fault is expected, and any
        // reason it gives must name the path.
        EXPECT_EQ(text.isEmpty(), c.fault == PrivateFolderFault::None) << text.toStdString();
        if (!text.isEmpty()) {
            EXPECT_TRUE(text.contains(path)) << text.toStdString();
        }
        if (missing) {
            EXPECT_EQ(modeOf(path), 0700u);
            EXPECT_EQ(modeOf(dir.file(QStringLiteral("a"))), 0700u);
        }
    }
    ::umask(umaskBefore);
}

TEST(PrivateFolder, ReasonIsTranslatedWithTheSystemsText)
{
    Translator& tr = translator();
    // Loads the program's language file and picks English, so the reason can be compared word for
    // word.
    ASSERT_TRUE(tr.load(test::programDir() + QStringLiteral("/zk.lng")));
    ASSERT_TRUE(tr.setLanguage(QStringLiteral("en")));
    test::TempDir dir;
    // The path runs through a regular file, so making the folder fails with "Not a directory"; the
    // expected text keeps the %s in the path literally.
    const QString blocked = dir.write(QStringLiteral("file"), "x") + QStringLiteral("/%s/temp");
    EXPECT_EQ(checkPrivateFolder(blocked),
              QStringLiteral("Could not create the folder \"") + blocked + QStringLiteral("\": Not a directory"));
}

} // namespace
} // namespace tb
