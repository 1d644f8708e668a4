// Files an archive build leaves in a temporary folder are the user's alone from their first byte:
// the archive and its volumes when asked for, the spill files of large entries always.
#include "storage/zip/ZipWriter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Modes of the files this process holds open below `folder` (files without a name included).
QSet<mode_t> openFilesBelow(const QString& folder)
{
    QSet<mode_t> modes;
    const QByteArray below = QFile::encodeName(QDir(folder).canonicalPath()) + '/';
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, n).startsWith(below))
            modes.insert(modeOf(fds + u'/' + fd));
    }
    return modes;
}

TEST(PrivateFiles, ArchiveVolumesAndSpillFilesOfABuild)
{
    test::TempDir work;
    QByteArray text;
    for (int line = 0; text.size() < 6 * 1024 * 1024; ++line)
        text += QByteArray::number(QRandomGenerator::global()->generate()) + " line " + QByteArray::number(line) + '\n';
    work.write(QStringLiteral("src/big.log"), text);
    work.write(QStringLiteral("src/small.txt"), "small");
    const QString temp = work.file(QStringLiteral("temp"));
    QDir().mkpath(temp);

    const mode_t umaskBefore = ::umask(022); // what most sessions run with
    for (const bool privateFiles : {true, false}) {
        SCOPED_TRACE(privateFiles ? "private" : "as the umask allows");
        ZipWriterSettings s;
        s.sources = {work.file(QStringLiteral("src"))};
        s.relativePaths = true;
        s.rootFolder = work.path();
        s.archivePath = temp + (privateFiles ? QStringLiteral("/private.zip") : QStringLiteral("/plain.zip"));
        s.tempFolder = temp;
        s.volumeSize = 512 * 1024;
        s.memoryBudget = 1024 * 1024; // the large entry spills
        s.privateFiles = privateFiles;
        QSet<mode_t> spilled;
        ZipWriterHooks hooks;
        hooks.progress = [&](int) { spilled += openFilesBelow(temp); };
        // A large file's last piece is still in its spill file when the entry ends.
        hooks.endEntry = [&](const QString&) { spilled += openFilesBelow(temp); };
        const ZipBuildResult result = ZipWriter().build(s, hooks);

        ASSERT_GT(result.files.size(), 2);
        for (const QString& file : result.files)
            EXPECT_EQ(modeOf(file), privateFiles ? 0600u : 0644u) << file.toStdString();
        // Open below the folder were the volumes being written and the spill files: without
        // private volumes (0644), the files seen 0600 are the spill files.
        EXPECT_TRUE(spilled.contains(0600));
        if (privateFiles) {
            EXPECT_EQ(spilled, QSet<mode_t>{0600});
        }
    }
    ::umask(umaskBefore);
}

} // namespace
} // namespace tb
