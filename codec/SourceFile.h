#pragma once

#include "codec/DayNumber.h"

#include <QByteArrayView>
#include <QString>
#include <QVector>

namespace tb {

// Synchronisation actions of a scanned object.
enum SyncAction : quint8 { SyncNone = 0, SyncAdd = 1, SyncUpdate = 2, SyncDelete = 3 };

// One file or empty folder selected by a scan. The times are day numbers (local time), so that
// the file lists read and write them without conversions and compare them in their written form.
//
// Lists hold up to millions of records, so the paths are not stored whole: each record keeps its
// source folder and its folder inside the backup as texts that the records of one folder share
// (implicitly shared QStrings), plus its own name. `sourcePath()` and `relativePath()` put them
// together; `setPaths` takes them apart (records whose two paths do not end in the same name keep
// both paths whole).
// The members are ordered so that the flags share one word: lists hold many thousands of these.
struct TSourceFile {
    TDateTime modified = 0;
    TDateTime created = 0;
    qint64 size = 0;      // bytes; 0 for folder entries
    QString reason;       // why it was not stored
    bool isFile = true;   // false for an empty-folder entry; set it before calling setPaths
    bool hidden = false;
    quint8 syncAction = SyncNone;
    bool stored = false;  // the object reached the backup

    // Full path; a folder entry ends with "/" (the path separator of local and FTP paths).
    QString sourcePath() const;
    // Path inside the backup, components separated by "|"; a folder entry ends with "|".
    QString relativePath() const;
    // The entry's own name (the last component of both paths).
    const QString& name() const { return m_name; }
    const QString& sourceFolder() const { return m_folder; }
    const QString& relativeFolder() const { return m_relFolder; }

    // Sets both paths. `previous` (the record before, if any) lends its folder texts when they
    // are equal, so that a parsed list shares them as a scanned one does.
    void setPaths(QStringView sourcePath, QStringView relativePath, const TSourceFile* previous = nullptr);
    // The same from UTF-8 bytes.
    void setPaths(QByteArrayView sourcePath, QByteArrayView relativePath,
                  const TSourceFile* previous = nullptr);
    // The scanners' form: folder texts already shared, ending with "/" and "|" (or empty).
    void setParts(const QString& folder, const QString& relativeFolder, const QString& name)
    {
        m_folder = folder;
        m_relFolder = relativeFolder;
        m_name = name;
        m_whole = false;
    }

    bool operator==(const TSourceFile& other) const;

private:
    template <class View>
    void assignPaths(View sourcePath, View relativePath, const TSourceFile* previous);

    bool m_whole = false;
    QString m_folder;    // with its trailing "/"; the whole source path when m_whole
    QString m_relFolder; // with its trailing "|" or empty; the whole relative path when m_whole
    QString m_name;
};
using TMassSourceFile = QVector<TSourceFile>;

// One object of the source list remembered by a synchronisation task.
struct TSyncSourceFile {
    QString sourcePath;
    bool isFile = true;
    TDateTime modified = 0;

    bool operator==(const TSyncSourceFile&) const = default;
};
using TMassSyncSourceFile = QVector<TSyncSourceFile>;

} // namespace tb

// Moves as raw bytes, so that a growing list is reallocated in place.
static_assert(sizeof(tb::TSourceFile) <= 128, "keep the flags of TSourceFile together");

Q_DECLARE_TYPEINFO(tb::TSourceFile, Q_RELOCATABLE_TYPE);
