#include "storage/ftp/fuzz/ListingFuzzTargets.h"

#include "storage/ftp/FtpListing.h"

#include <QSet>
#include <QTimeZone>

namespace tb::fuzz {

namespace {

// Stands in for the server's answer about a link: a fixed kind per name, and every name asked
// about is recorded.
struct Probe {
    QSet<QString> asked;

    FtpLinkProbe function()
    {
        return [this](const QString& name) -> quint8 {
            check(unusableFtpName(name).isEmpty(), "a link with an unusable name was probed");
            asked.insert(name);
            return qHash(name) % 2 ? FtpFolderLink : FtpFileLink;
        };
    }
};

// What holds for every listing read: usable names taken from `names` (the answer, its line breaks
// made blanks where the reader joins wrapped lines), known kinds, link kinds only from the probe,
// at most one entry or skipped name per line.
void checkEntries(const QString& answer, const QString& names, const TFTPList& entries,
                  const QVector<FtpSkippedName>& skipped, const Probe& probe)
{
    check(entries.size() + skipped.size() <= answer.count(u'\n') + 1, "more entries than lines");
    for (const TFTPFile& e : entries) {
        check(unusableFtpName(e.name).isEmpty(), "an entry with an unusable name");
        check(names.contains(e.name), "an entry name that the answer does not hold");
        check(e.size >= 0, "a negative size");
        switch (e.kind) {
        case FtpFolderLink:
            check(probe.asked.contains(e.name), "a link to a folder that was never probed");
            break;
        case FtpFolder:
        case FtpFile:
        case FtpFileLink:
        case FtpOther:
            break;
        default:
            broken("an unknown kind");
        }
    }
    for (const FtpSkippedName& s : skipped)
        check(!s.reason.isEmpty(), "a skipped name without a reason");
}

// Without a probe and without the skipped list the reader gives the same entries, links to
// folders then taken for links to files.
void checkWithoutProbe(const TFTPList& entries, TFTPList alone)
{
    check(alone.size() == entries.size(), "the probe changes which entries are read");
    for (qsizetype k = 0; k < alone.size(); ++k) {
        if (entries[k].kind == FtpFolderLink && alone[k].kind == FtpFileLink)
            alone[k].kind = FtpFolderLink;
        check(alone[k] == entries[k], "the probe changes an entry");
    }
}

// "Now" moments that decide the year of "hh:mm" dates: mid-year, and just after a new year.
const QDateTime nows[] = {QDateTime(QDate(2024, 6, 15), QTime(12, 0)), QDateTime(QDate(2025, 1, 1), QTime(0, 30))};

QString permissions(quint8 kind)
{
    switch (kind) {
    case FtpFolder:
        return QStringLiteral("drwxr-xr-x");
    case FtpFile:
        return QStringLiteral("-rw-r--r--");
    case FtpFolderLink:
    case FtpFileLink:
        return QStringLiteral("lrwxrwxrwx");
    default:
        return QStringLiteral("crw-rw-rw-");
    }
}

} // namespace

void unixListing(const uint8_t* data, size_t size)
{
    const QString answer = text(data, size);
    const QString joined = QString(answer).replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ');
    for (const QDateTime& now : nows) {
        Probe probe;
        QVector<FtpSkippedName> skipped;
        const TFTPList entries = parseUnixListing(answer, now, probe.function(), &skipped);
        checkEntries(answer, joined, entries, skipped, probe);
        checkWithoutProbe(entries, parseUnixListing(answer, now));

        // The entries written again as a plain listing (dates by their year) read the same.
        QString again;
        for (const TFTPFile& e : entries) {
            check(e.modified.isValid(), "a LIST entry without a date");
            check(e.modified <= now.addDays(1) || e.modified.time() == QTime(0, 0), "an hh:mm date more than a day ahead");
            again += permissions(e.kind) + QStringLiteral(" 1 owner group ") + QString::number(e.size) +
                     e.modified.date().toString(QStringLiteral(" MMM dd yyyy "), QCalendar()) + e.name;
            if (e.kind == FtpFolderLink || e.kind == FtpFileLink)
                again += QStringLiteral(" -> target");
            again += QStringLiteral("\r\n");
        }
        Probe probeAgain;
        const TFTPList read = parseUnixListing(again, now, probeAgain.function());
        check(read.size() == entries.size(), "a plain listing of the entries reads another count");
        for (qsizetype k = 0; k < read.size(); ++k) {
            check(read[k].name == entries[k].name, "a plain listing of the entries reads another name");
            check(read[k].kind == entries[k].kind && read[k].size == entries[k].size,
                  "a plain listing of the entries reads another kind or size");
            check(read[k].modified.date() == entries[k].modified.date(),
                  "a plain listing of the entries reads another date");
        }
    }
}

void mlsdListing(const uint8_t* data, size_t size)
{
    const QString answer = text(data, size);
    Probe probe;
    QVector<FtpSkippedName> skipped;
    const TFTPList entries = parseMlsdListing(answer, probe.function(), &skipped);
    checkEntries(answer, answer, entries, skipped, probe);
    checkWithoutProbe(entries, parseMlsdListing(answer));

    // The entries written again as plain facts read the same.
    QString again;
    for (const TFTPFile& e : entries) {
        switch (e.kind) {
        case FtpFolder:
            again += QStringLiteral("type=dir;");
            break;
        case FtpFile:
            again += QStringLiteral("type=file;");
            break;
        case FtpFolderLink:
        case FtpFileLink:
            again += QStringLiteral("type=OS.unix=symlink;");
            break;
        default:
            again += QStringLiteral("type=OS.unix=chr-5/1;");
        }
        again += QStringLiteral("size=") + QString::number(e.size) + u';';
        if (e.modified.isValid())
            again += QStringLiteral("modify=") +
                     e.modified.toUTC().toString(QStringLiteral("yyyyMMddHHmmss"), QCalendar()) + u';';
        again += u' ' + e.name + QStringLiteral("\r\n");
    }
    Probe probeAgain;
    check(parseMlsdListing(again, probeAgain.function()) == entries, "plain facts of the entries read otherwise");
}

} // namespace tb::fuzz
