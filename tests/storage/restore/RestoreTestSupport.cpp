/*
 * Helpers for restore tests that compare folder trees, build task settings and file-list records,
 * collect log lines, and turn a selection into backup record indices. treeChecksums and diffTrees
 * compare a restored folder with its source in two ways: a map that is equal when the trees match,
 * and the text and exit code of `diff -r`. backupTaskColumns and listRecord build input data.
 * RecordingChannel gathers a run's log. tickedRecords maps names picked in a shown folder to the
 * record indices that picking them restores. The functions share no state and can be called in any
 * order.
 */
#include "tests/storage/restore/RestoreTestSupport.h"

#include "codec/Scramble.h"
#include "codec/StoragePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace tb::test {

QMap<QString, QString> treeChecksums(const QString& folder)
{
    QMap<QString, QString> out;
    // Hidden and System make dot files and special entries count too. Keys are relative to
    // `folder`, so two trees at different places give equal maps when their contents match.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        // Links are tested before isDir because QFileInfo follows links, and a link to a folder
        // would otherwise count as that folder; a link's value is its target, never hashed
        // content.
        if (info.isSymLink()) {
            out.insert(relative, QStringLiteral("-> ") + info.symLinkTarget());
        } else if (info.isDir()) {
            // Only empty folders get a key, ending in '/'; any other folder already shows through
            // the keys of what lies below it.
            if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                out.insert(relative + u'/', QString());
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&f);
            out.insert(relative, QString::fromLatin1(hash.result().toHex()));
        }
    }
    return out;
}

int diffTrees(const QString& a, const QString& b, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // stdout and stderr are merged into one text, and the wait ends after two minutes.
    p.start(QStringLiteral("diff"), {QStringLiteral("-r"), a, b});
    p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // A crashed diff gives -1; otherwise diff's own code comes back: 0 for the same trees, 1 for
    // differences, 2 for trouble.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QVariantMap backupTaskColumns(int type, bool archive, bool split, int method, const QString& password,
                              const QString& sources, const TStoragePath& storage)
{
    QVariantMap columns{{QStringLiteral("BackupType"), type},
                        {QStringLiteral("DoArchive"), archive},
                        {QStringLiteral("SourceData"), sources},
                        {QStringLiteral("StoragePaths"), PackStoragePathsText({storage})},
                        {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
                        {QStringLiteral("isEmptyFoldersEnabled"), true},
                        {QStringLiteral("ZIPcompressionLevel"), 2},
                        {QStringLiteral("QuotaSmall"), 5}};
    // The split and encryption columns are left out entirely unless asked for.
    if (split) {
        columns.insert(QStringLiteral("ZIPSplit"), true);
        columns.insert(QStringLiteral("ZIPVolumeSize"), 1);
    }
    // A negative method means no encryption; the password goes into the columns through
    // scramblePassword, not as given.
    if (method >= 0) {
        columns.insert(QStringLiteral("ZIPEncryptMethod"), method);
        columns.insert(QStringLiteral("ZIPpassword"), scramblePassword(password));
    }
    return columns;
}

TSourceFile listRecord(const QString& sourcePath, const QString& relative, qint64 size, bool isFile)
{
    TSourceFile r;
    r.isFile = isFile;
    r.size = size;
    r.stored = true;
    r.setPaths(sourcePath, relative);
    return r;
}

TransferChannel RecordingChannel::channel()
{
    TransferChannel c;
    // The lambda captures this, so the RecordingChannel must outlive every copy of the returned
    // channel.
    c.log = [this](const QString& line) { lines << line; };
    return c;
}

QVector<int> tickedRecords(const BackupContent& backup, const QString& folder, const QStringList& names)
{
    QVector<int> out;
    const BackupTree& tree = backup.tree;
    // An unknown folder gives an empty list rather than an error.
    const int shown = tree.find(folder);
    if (shown < 0)
        return out;
    for (const QString& name : names) {
        bool found = false;
        // A name that matches a subfolder adds every record below it via collect and sets found. A
        // file of the same name in the shown folder is then skipped, so names {"a"} with both a
        // folder and a file "a" yield only the folder's records.
        for (int child : tree.folder(shown).folders) {
            if (tree.folder(child).name == name) {
                tree.collect(child, out);
                found = true;
            }
        }
        for (int record : tree.folder(shown).files) {
            if (!found && backup.records[record].name() == name)
                out << record;
        }
    }
    return out;
}

} // namespace tb::test
