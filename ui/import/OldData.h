#pragma once

// The data of the program's older version (2.2) as plain rows, and the reader of its database
// file through mdbtools. Only the tables and columns the import converts are read.

#include <QByteArray>
#include <QString>
#include <QVariantHash>
#include <QVector>

namespace tb {

// One row: column name to value; a NULL is an invalid QVariant.
using OldRow = QVariantHash;

// The tables of an older database that the import reads.
inline constexpr const char* oldTableNames[] = {"Tasks", "Schedule", "TaskFiles", "Archives"};

// Hands the import the rows of one table of the older database.
class OldDataReader {
public:
    virtual ~OldDataReader() = default;
    // Every row of `table`; throws ZKError with a clear text when the table cannot be read.
    virtual QVector<OldRow> rows(const QString& table) = 0;
};

// Reads an older database file with the tools of the mdbtools package ("mdb-tables",
// "mdb-export"). The older version's fixed database password is passed on for readers that need
// it; mdbtools reads such files without it.
class MdbToolsReader : public OldDataReader {
public:
    MdbToolsReader(QString path, QString password);
    // Checks that the file can be read and holds the tables; throws ZKError otherwise.
    void open();
    QVector<OldRow> rows(const QString& table) override;

private:
    QByteArray run(const QString& program, const QStringList& arguments) const;

    QString m_path;
    QString m_password;
};

// Parses what "mdb-export -D '%Y-%m-%d %H:%M:%S'" prints: a header line of column names, then
// one record per line, fields separated by commas; text fields are quoted with doubled quotes
// inside and may span lines; an unquoted empty field is NULL. Throws ZKError for an unterminated
// quote or a record with more fields than the header.
QVector<OldRow> parseMdbExport(const QByteArray& csv);

} // namespace tb
