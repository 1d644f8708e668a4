#pragma once

#include "codec/SourceFile.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tb {

// The line texts that carry file lists between runs (stored compressed, see codec/Compress.h).
// Lines end with CR LF; numbers are decimal; date-times are day numbers written with the current
// locale's decimal separator and read with either "." or ","; flags are "1" and "0". A path
// holding a line break cannot be written: the writers refuse it.

// File list of a backup (`Backups.FilesOK`): "BackupPath=" location, "nFiles=" count, an empty
// line, then six lines per record: source path, relative path, modified, size, hidden, empty.
// With `storedOnly` only records with `stored` set are written and counted. Throws ZKError
// (context "PackFilesOK: SourceFilesFound[i].sourcePath=" + path) for a path with a line break.
QString PackFilesOK(const QString& backupPath, const TMassSourceFile& records, bool storedOnly);

// Reads a backup's file list: an empty text, or one whose second line lacks "nFiles", gives no
// records. A folder record is one whose relative path ends with "|". "none" as source path stands
// for an empty path, and a source path whose first "|" is its second character loses its first two
// characters (an older form). A malformed number, a count larger than the lines hold, or a missing
// line throws ZKError with the context "ParseFilesOK: st=" + the text. `backupPath` receives the
// value of the first line when given.
TMassSourceFile ParseFilesOK(const QString& text, QString* backupPath = nullptr);
// The same read straight from the list's UTF-8 bytes (as they come out of DecompressBytes), for
// large lists: no UTF-16 copy of the whole text is made.
TMassSourceFile ParseFilesOKUtf8(QByteArrayView text, QString* backupPath = nullptr);

// Source list of a synchronisation task (`Tasks.PrevSyncSourceFiles`): "nObjects=" count, an empty
// line, then four lines per record: source path, is-file flag, modified, empty.
QString PackSyncSourceFiles(const TMassSyncSourceFile& records);
TMassSyncSourceFile ParseSyncSourceFiles(const QString& text);

// Result list of a synchronisation run (`Log.SynchResult`): ten lines per record (source path,
// relative path, is-file, created, modified, size, hidden, action, stored, reason), records
// separated by a line "-----". Line breaks in a reason become blanks. On any error `text` is
// emptied and false returned.
bool PackSynchResult(const TMassSourceFile& records, QString& text);
// Reads a result list (the fields above); malformed texts throw ZKError with the context
// "ParseSynchResult: st=" + the text.
TMassSourceFile ParseSynchResult(const QString& text);

// Deleted list of a differential or incremental backup (`Backups.DeletedList`): the source paths of
// the records of its reference list that its run no longer found, one per line ending with CR LF.
QString PackDeletedList(const QStringList& sourcePaths);
QStringList ParseDeletedList(const QString& text);

// The file lists of a chain of backups laid over each other in the order they were made: a record
// of a later list replaces the record of the same source path, any other is added, and the paths a
// later backup's run no longer found are taken out. What is left is the state of the sources as of
// the last list, each record with the position of the list it comes from.
class FileListOverlay {
public:
    void add(TMassSourceFile list, const QStringList& deleted, int origin);
    // The records in the order they were first added, and their origins; the overlay is empty after.
    TMassSourceFile take(QVector<int>* origins = nullptr);

private:
    TMassSourceFile m_records;
    QVector<int> m_origins; // -1: taken out
    QHash<QString, qsizetype> m_byPath;
};

} // namespace tb
