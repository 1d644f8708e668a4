#pragma once

#include "codec/SourceFile.h"
#include "storage/restore/BackupContent.h"
#include "storage/transfer/TransferChannel.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace tb::test {

// Every file (and empty folder) below `folder` with the SHA-256 of its bytes, a link with its
// target: two trees are the same when these maps are.
QMap<QString, QString> treeChecksums(const QString& folder);
// `diff -r` of two folders; 0 when they are the same.
int diffTrees(const QString& a, const QString& b, QString* output = nullptr);

// A record of a file list: `relative` written with "|".
TSourceFile listRecord(const QString& sourcePath, const QString& relative, qint64 size = 0,
                       bool isFile = true);

// The Tasks columns of a task of backup type `type` that backs `sources` up into `storage`: an
// archive (split into volumes of 1 MB with `split`; with `method` >= 0 encrypted that way with
// `password`) or a plain copy; empty folders kept, names by the second; up to five differential or
// incremental backups after each full one.
QVariantMap backupTaskColumns(int type, bool archive, bool split, int method, const QString& password,
                              const QString& sources, const TStoragePath& storage);

// A channel that keeps the log lines it gets.
struct RecordingChannel {
    QStringList lines;
    TransferChannel channel();
    QString text() const { return lines.join(u'\n'); }
};

// The records below the items `names` of folder `folder` ("a|b|", "" for the top): what ticking
// those items while that folder is shown restores.
QVector<int> tickedRecords(const BackupContent& backup, const QString& folder, const QStringList& names);

} // namespace tb::test
