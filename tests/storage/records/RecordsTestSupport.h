/*
 * Helpers shared by the records tests. They build source records, fill backup folders and count
 * their entries, test paths without following links, and make storage entries and the packed text
 * stored in Backups rows. An untouched folder from makeTree counts exactly its file total in
 * countEntries, which is how the tests tell a whole backup from a partial one.
 */
#pragma once

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace tb::test {

// A record as a scan and the first storage's copy leave it.
inline TSourceFile sourceRecord(const QString& sourcePath, const QString& relativePath, bool stored,
                                const QString& reason = {}, qint64 size = 3)
{
    TSourceFile f;
    // A trailing '/' marks a folder record, and folders get size 0.
    f.isFile = !sourcePath.endsWith(u'/');
    f.size = f.isFile ? size : 0;
    f.modified = 41000.5;
    f.stored = stored;
    f.reason = reason;
    f.setPaths(sourcePath, relativePath);
    return f;
}

// Fills `folder` with `files` small files, a third of them inside nested sub-folders.
inline void makeTree(const QString& folder, int files)
{
    QDir().mkpath(folder + QStringLiteral("/sub/deeper"));
    for (int i = 0; i < files; ++i) {
        // Round robin by i % 3. For example, 9 files put f0, f3, f6 at the top, f1, f4, f7 in sub,
        // and f2, f5, f8 in sub/deeper.
        const QString where = i % 3 == 1   ? QStringLiteral("/sub/")
                              : i % 3 == 2 ? QStringLiteral("/sub/deeper/")
                                           : QStringLiteral("/");
        QFile f(folder + where + QStringLiteral("f") + QString::number(i) + QStringLiteral(".txt"));
        f.open(QIODevice::WriteOnly);
        f.write("abc");
    }
}

// Non-folder entries below `folder`, links counted as themselves and never followed.
inline int countEntries(const QString& folder)
{
    int count = 0;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder counts as one entry and is not descended into. A missing folder
        // counts 0.
        if (info.isDir() && !info.isSymLink())
            count += countEntries(info.filePath());
        else
            ++count;
    }
    return count;
}

inline bool existsNoFollow(const QString& path)
{
    struct stat st {};
    // lstat reports a dangling link, or a link whose target is gone, as existing.
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

inline TStoragePath storageEntry(const QString& location, int type = LocalStorage, const QString& access = {})
{
    TStoragePath entry;
    entry.fullpath = location;
    entry.TypePath = quint8(type);
    entry.accessParam = access;
    return entry;
}

inline QString packedEntries(const QStringList& locations)
{
    TMassStoragePaths list;
    for (const QString& location : locations) {
        list << storageEntry(location);
        // Each entry's index is its position in the list: 0, 1, and so on.
        list.back().index = int(list.size() - 1);
    }
    return PackStoragePathsText(list);
}

} // namespace tb::test
