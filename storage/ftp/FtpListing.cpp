#include "storage/ftp/FtpListing.h"

#include <QTimeZone>

namespace tb {

namespace {

// The fields of a line split at runs of blanks, with the position in the line where each begins.
struct Fields {
    QStringList texts;
    QVector<qsizetype> starts;
};

Fields splitFields(const QString& line)
{
    Fields f;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line[i] == u' ')
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && line[i] != u' ')
            ++i;
        f.texts << line.mid(start, i - start);
        f.starts << start;
    }
    return f;
}

bool isPermissionString(const QString& field)
{
    if (field.size() != 10)
        return false;
    for (QChar c : field) {
        if (!QStringView(u"-dlrwx").contains(c))
            return false;
    }
    return true;
}

int monthNumber(const QString& field)
{
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    return int(months.indexOf(field)) + 1; // exact case: 0 when it is none of them
}

bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The local moment of a wall-clock time. A time the local clock skips (the hour it puts forward)
// is read as that long after the day began: the server's clock need not have skipped it.
QDateTime localMoment(QDate date, QTime time)
{
    const QDateTime moment(date, time);
    return moment.isValid() ? moment : date.startOfDay().addSecs(time.msecsSinceStartOfDay() / 1000);
}

// Fields 6 to 8 ("Mar", "5", "09:07" or "2019") as a local moment; invalid when they form none.
QDateTime listingMoment(const QString& monthField, const QString& dayField, const QString& yearOrTime,
                        const QDateTime& now)
{
    const int month = monthNumber(monthField);
    if (month == 0 || !allDigits(dayField) || dayField.size() > 2)
        return {};
    const int day = dayField.toInt();
    if (day < 1 || day > 31)
        return {};
    if (yearOrTime.size() == 5 && yearOrTime[2] == u':') {
        const QString hh = yearOrTime.left(2);
        const QString mm = yearOrTime.mid(3);
        if (!allDigits(hh) || !allDigits(mm))
            return {};
        const QTime time(hh.toInt(), mm.toInt());
        const QDate date(now.date().year(), month, day);
        if (!time.isValid() || !date.isValid())
            return {};
        // A server further east is up to a day ahead of this clock.
        const QDateTime moment = localMoment(date, time);
        if (moment <= now.addDays(1))
            return moment;
        const QDate yearBefore(date.year() - 1, month, day);
        return yearBefore.isValid() ? localMoment(yearBefore, time) : QDateTime();
    }
    if (yearOrTime.size() == 4 && allDigits(yearOrTime)) {
        const QDate date(yearOrTime.toInt(), month, day);
        return date.isValid() ? localMoment(date, QTime(0, 0)) : QDateTime();
    }
    return {};
}

QString shownName(const QString& name)
{
    QString shown = name;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return shown;
}

// Adds the entry unless its name cannot be used.
void addEntry(TFTPList& entries, TFTPFile entry, QVector<FtpSkippedName>* skipped)
{
    const QString reason = unusableFtpName(entry.name);
    if (!reason.isEmpty()) {
        // "." and ".." are in most listings; only other names are worth a warning.
        if (skipped && entry.name != u"." && entry.name != u"..")
            skipped->push_back({shownName(entry.name), reason});
        return;
    }
    entries.push_back(std::move(entry));
}

quint8 probeLink(const FtpLinkProbe& probe, const QString& name)
{
    if (!probe || !unusableFtpName(name).isEmpty())
        return FtpFileLink;
    return probe(name);
}

} // namespace

QString unusableFtpName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name == u"." || name == u"..")
        return QStringLiteral("not a name of its own");
    if (name.contains(u'/') || name.contains(u'\\'))
        return QStringLiteral("the name holds a path separator");
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("the name holds control characters");
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("the name is not written in UTF-8");
    }
    return {};
}

TFTPList parseUnixListing(const QString& text, const QDateTime& now, const FtpLinkProbe& probe,
                          QVector<FtpSkippedName>* skipped)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }

    TFTPList entries;
    qsizetype previousEntry = -1; // index in `entries` of the entry the previous line gave
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const qsizetype entriesBefore = entries.size();
        const auto done = [&] { previousEntry = entries.size() > entriesBefore ? entries.size() - 1 : -1; };
        // The lines of "." and ".." read as entries and are left out with the other unusable names:
        // "notes ." is a name of its own.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("total"))) {
            done();
            continue;
        }
        Fields f = splitFields(line);
        if (f.texts.size() < 9) {
            // A line the server wrapped: join it with its neighbour.
            if (isPermissionString(f.texts.value(0))) {
                if (i + 1 < lines.size()) {
                    line += u' ' + lines[i + 1];
                    ++i;
                    f = splitFields(line);
                }
            } else {
                const QString joined = i + 1 < lines.size() ? line + u' ' + lines[i + 1] : line;
                const Fields g = splitFields(joined);
                if (isPermissionString(g.texts.value(0))) {
                    line = joined;
                    f = g;
                    ++i;
                } else if (i >= 2) {
                    if (previousEntry >= 0) {
                        entries.remove(previousEntry);
                        previousEntry = -1;
                    }
                    line = lines[i - 1] + u' ' + line;
                    f = splitFields(line);
                }
            }
        }
        if (f.texts.size() < 9) {
            done();
            continue;
        }

        TFTPFile entry;
        switch (f.texts[0][0].unicode()) {
        case u'-':
            entry.kind = FtpFile;
            break;
        case u'd':
            entry.kind = FtpFolder;
            break;
        case u'l':
            entry.kind = FtpFolderLink;
            break;
        case u'p':
        case u's':
            done();
            continue;
        default:
            entry.kind = FtpOther;
        }
        bool sizeOk = allDigits(f.texts[4]);
        entry.size = sizeOk ? f.texts[4].toLongLong(&sizeOk) : 0;
        entry.modified = listingMoment(f.texts[5], f.texts[6], f.texts[7], now);
        if (!sizeOk || !entry.modified.isValid()) {
            done();
            continue;
        }
        entry.name = line.mid(f.starts[8]);
        if (entry.kind != FtpFile && entry.kind != FtpFolder) {
            // The name keeps its blanks, as a file's does; the one blank before the arrow is the
            // listing's own.
            for (qsizetype k = 9; k < f.texts.size(); ++k) {
                if (f.texts[k] == u"->") {
                    entry.name = line.mid(f.starts[8], f.starts[k] - f.starts[8] - 1);
                    break;
                }
            }
            if (entry.kind == FtpFolderLink)
                entry.kind = probeLink(probe, entry.name);
        }
        addEntry(entries, std::move(entry), skipped);
        done();
    }
    return entries;
}

TFTPList parseMlsdListing(const QString& text, const FtpLinkProbe& probe, QVector<FtpSkippedName>* skipped)
{
    TFTPList entries;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        TFTPFile entry;
        entry.name = line.mid(space + 1);
        QString type;
        bool hasSize = false;
        for (const QString& fact : line.left(space).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype eq = fact.indexOf(u'=');
            if (eq <= 0)
                continue;
            const QString name = fact.left(eq).toLower();
            const QString value = fact.mid(eq + 1);
            if (name == u"type") {
                type = value.toLower();
            } else if ((name == u"size" || (name == u"sizd" && !hasSize)) && allDigits(value)) {
                entry.size = value.toLongLong();
                hasSize = name == u"size";
            } else if (name == u"modify" && value.size() >= 14) {
                // Read as UTC from the start: as a local time it may be one the local clock skips.
                const QDate date = QDate::fromString(value.left(8), QStringLiteral("yyyyMMdd"));
                const QTime time = QTime::fromString(value.mid(8, 6), QStringLiteral("HHmmss"));
                if (date.isValid() && time.isValid())
                    entry.modified = QDateTime(date, time, QTimeZone::utc()).toLocalTime();
            }
        }
        if (type == u"cdir" || type == u"pdir")
            continue;
        if (type == u"file")
            entry.kind = FtpFile;
        else if (type == u"dir")
            entry.kind = FtpFolder;
        else if (type.startsWith(QLatin1String("os.unix=symlink")) ||
                 type.startsWith(QLatin1String("os.unix=slink")))
            entry.kind = probeLink(probe, entry.name);
        else
            entry.kind = FtpOther;
        addEntry(entries, std::move(entry), skipped);
    }
    return entries;
}

} // namespace tb
