/*
 * Reads an older database file by running the mdbtools command-line programs and turning their CSV
 * output into rows. open() lists the file's tables with mdb-tables and requires every name in
 * oldTableNames. rows() exports one table with mdb-export and parses it with parseMdbExport. Every
 * tool failure and every parse failure becomes a ZKError.
 */
#include "ui/import/OldData.h"

#include "base/CriticalError.h"

#include <QProcess>
#include <QStringList>

namespace tb {

namespace {

// Two minutes per tool run, in milliseconds; past it the process is killed.
constexpr int toolTimeoutMs = 120000;

} // namespace

MdbToolsReader::MdbToolsReader(QString path, QString password)
    : m_path(std::move(path)), m_password(std::move(password))
{
}

QByteArray MdbToolsReader::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        throw ZKError(QStringLiteral("\"%1\" cannot be started (the mdbtools package is needed): %2")
                          .arg(program, process.errorString()));
    // A timed-out process is killed and then waited for, so the QProcess is not destroyed while
    // the child still runs.
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        throw ZKError(QStringLiteral("\"%1\" did not finish").arg(program));
    }
    // Standard output is read before the exit check; a crash or a non-zero exit code throws with
    // the program's trimmed standard error as the text.
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw ZKError(QStringLiteral("%1: %2").arg(
            program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return out;
}

void MdbToolsReader::open()
{
    // "-1" prints one table name per line, and each name must match a split line exactly, so case
    // matters.
    const QStringList tables =
        QString::fromUtf8(run(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), m_path})).split(u'\n');
    for (const char* name : oldTableNames)
        if (!tables.contains(QLatin1String(name)))
            throw ZKError(QStringLiteral("The table \"%1\" is not in the file \"%2\"").arg(QLatin1String(name), m_path));
}

QVector<OldRow> MdbToolsReader::rows(const QString& table)
{
    // The -D format fixes how date columns are printed.
    return parseMdbExport(run(QStringLiteral("mdb-export"),
                              {QStringLiteral("-D"), QStringLiteral("%Y-%m-%d %H:%M:%S"), m_path, table}));
}

QVector<OldRow> parseMdbExport(const QByteArray& csv)
{
    const QString text = QString::fromUtf8(csv);
    QVector<QVector<QVariant>> records;
    QVector<QVariant> record;
    QString field;
    bool quoted = false;   // the current field began with a quote
    bool inQuotes = false; // inside its quotes
    // A field that began with a quote stays a string even when empty; only an unquoted empty field
    // becomes an invalid QVariant, that is NULL.
    const auto endField = [&] {
        record << (quoted || !field.isEmpty() ? QVariant(field) : QVariant());
        field.clear();
        quoted = false;
    };
    const auto endRecord = [&] {
        endField();
        // A blank line yields a single NULL field and is dropped, while a line holding only "" is
        // kept as a record with one empty string.
        if (!(record.size() == 1 && !record.front().isValid()))
            records << record; // an empty line holds no record
        record.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"') {
                // Inside quotes a doubled quote adds one quote character: "a""b" gives a"b.
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"' && field.isEmpty() && !quoted) {
            quoted = inQuotes = true;
        } else if (c == u',') {
            endField();
        } else if (c == u'\n') {
            endRecord();
        } else if (c != u'\r') {
            field += c;
        }
    }
    if (inQuotes)
        throw ZKError(QStringLiteral("parseMdbExport: a quoted field is not closed"));
    // Closes a last record that has no trailing newline.
    if (!field.isEmpty() || quoted || !record.isEmpty())
        endRecord();

    QVector<OldRow> rows;
    if (records.isEmpty())
        return rows;
    QStringList header;
    for (const QVariant& name : records.front())
        header << name.toString();
    // Record 0 is the header. A record shorter than the header simply leaves its missing columns
    // out of the row, so looking them up gives an invalid QVariant, the same as NULL.
    for (qsizetype r = 1; r < records.size(); ++r) {
        if (records[r].size() > header.size())
            throw ZKError(QStringLiteral("parseMdbExport: record %1 has more fields than the header").arg(r));
        OldRow row;
        for (qsizetype c = 0; c < records[r].size(); ++c)
            row.insert(header[c], records[r][c]);
        rows << row;
    }
    return rows;
}

} // namespace tb
