/*
 * Converts the rows of an older version's tables into rows of the current Tasks and Backups
 * tables. importOldData reads every table first and orders the tasks by group, sort and id. For
 * each task it inserts a group row when the group changes, then the task row that convertOldTask
 * builds from the schedule, notification, source, storage and naming helpers. It computes the
 * timetable of each scheduled row, then records each of that task's backups after reading its
 * files from disk. A failing task or backup is logged and skipped, and the loop goes on.
 */
#include "ui/import/ImportData.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/ScheduleBuild.h"
#include "schedule/ScheduleText.h"
#include "storage/Paths.h"
#include "storage/records/BackupRecord.h"
#include "storage/zip/ZipReader.h"
#include "store/Database.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSqlQuery>

#include <algorithm>

namespace tb {

namespace {

// The value is always taken through its text, so it reads the same whatever type the reader stored
// it as.
QString text(const OldRow& row, const char* column)
{
    return row.value(QLatin1String(column)).toString();
}

// The trimmed text is parsed as a whole number, and anything else gives 0: " 12 " gives 12, while
// "1.5" or an empty value gives 0.
int number(const OldRow& row, const char* column)
{
    return row.value(QLatin1String(column)).toString().trimmed().toInt();
}

// Yes/no columns come out of the older file as "1"/"0" or "TRUE"/"FALSE".
bool flag(const OldRow& row, const char* column)
{
    const QString value = row.value(QLatin1String(column)).toString().trimmed();
    // "-1" also counts as yes and "true" is matched in any case; every other text, including
    // empty, is false.
    return value == u"1" || value.compare(u"true", Qt::CaseInsensitive) == 0 || value == u"-1";
}

// Missing, SQL NULL and empty text all count as null, so the task sort puts a task with an empty
// group among those with no group.
bool isNull(const OldRow& row, const char* column)
{
    const QVariant value = row.value(QLatin1String(column));
    return !value.isValid() || value.isNull() || value.toString().isEmpty();
}

// One entry of a time list: "evType=", the type number, a space, then the code part of the fields
// for that type.
QString timeListEntry(int evType, const TimeCodeFields& fields)
{
    return QStringLiteral("evType=") + QString::number(evType) + u' ' + timeCodePart(evType, fields);
}

// File extensions written into ZIPDoNotCompressTypes of every task that archives.
const QString doNotCompressTypes =
    QStringLiteral("avi,mpg,vob,wmv,mkv,mp4,flv,mp3,wav,bmp,tif,jpg,jpeg,pcx,gif,png,zip,rar");

// Builds an INSERT with one "?" per column: columns {b: 2, a: 1} give "INSERT INTO T (a,b) VALUES
// (?,?)" bound to 1, 2. When `id` is given it receives the query's lastInsertId.
void insertRow(Database& db, const QString& table, const QVariantHash& columns, int* id = nullptr)
{
    QStringList names = columns.keys();
    // The sort fixes the column order, which the hash leaves unspecified; values are then taken in
    // that same order, so each stays paired with its name.
    std::sort(names.begin(), names.end());
    QVariantList values;
    for (const QString& name : names)
        values << columns.value(name);
    QSqlQuery q;
    RunSQL(db,
           QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + names.join(u',') +
               QStringLiteral(") VALUES (") + QStringList(names.size(), QStringLiteral("?")).join(u',') + u')',
           &q, values);
    if (id)
        *id = q.lastInsertId().toInt();
}

} // namespace

QString convertOldTemplate(const QString& prefix, const QString& oldTemplate)
{
    // Each rule holds a long pattern and its variable, then a short pattern and its variable.
    // Rules are applied in table order, with at most one replacement per rule.
    static const char* const rules[][4] = {
        {"YYYY", "[YYYY]", "YY", "[YY]"}, {"yyyy", "[YYYY]", "yy", "[YY]"}, {"MM", "[MM]", "M", "[M]"},
        {"DD", "[DD]", "D", "[D]"},       {"dd", "[DD]", "d", "[D]"},       {"HH", "[HH]", "H", "[H]"},
        {"hh", "[hh]", "h", "[h]"},       {"mm", "[mm]", "m", "[m]"},       {"SS", "[SS]", "S", "[S]"},
        {"ss", "[ss]", "s", "[s]"},
    };
    QString result = oldTemplate;
    for (const auto& rule : rules) {
        // The long pattern is tried first, and the short one only when the long one has no
        // occurrence outside brackets. So "YYYY-MM-DD" becomes "[YYYY]-[MM]-[DD]", and the "D"
        // rule never sees the "DD".
        for (int alt = 0; alt < 4; alt += 2) {
            const QString pattern = QLatin1String(rule[alt]);
            // A letter already inside a variable written by an earlier rule is not a pattern.
            qsizetype at = -1;
            // An occurrence lies outside a variable when no '[' precedes it, or when the last '['
            // before it is already closed. In "x[D]D" the short "D" at index 2 is skipped and the
            // one at index 4 is replaced, giving "x[D][D]". When every occurrence is inside
            // brackets, `at` ends at -1.
            for (qsizetype from = 0; (at = result.indexOf(pattern, from)) >= 0; from = at + 1) {
                const qsizetype open = result.lastIndexOf(u'[', at);
                const qsizetype close = result.lastIndexOf(u']', at);
                if (open < 0 || close > open)
                    break;
            }
            if (at >= 0) {
                result.replace(at, pattern.size(), QLatin1String(rule[alt + 1]));
                break;
            }
        }
    }
    // The prefix is put in front as it stands, without any conversion.
    return prefix + result;
}

QString convertOldPath(const QString& path)
{
    QString result = path;
    result.replace(u'\\', u'/');
    // A drive root ("C:/") keeps its separator, as the root "/" does.
    while (result.size() > 1 && result.endsWith(u'/') && !(result.size() == 3 && result[1] == u':'))
        result.chop(1);
    return result;
}

// Each row becomes one source item, kind 1 for folders and 2 otherwise. Only folders carry masks
// and exclusions.
QString convertOldSources(const QVector<OldRow>& taskFiles)
{
    TMassSourceData items;
    for (const OldRow& row : taskFiles) {
        TSourceData item;
        item.fullpath = convertOldPath(text(row, "fullpath"));
        item.objectType = flag(row, "isFolder") ? 1 : 2;
        if (item.isFolder()) {
            item.NeedCreateThisFolder = true;
            item.IsInclusiveMask = flag(row, "IsInclusiveMask");
            item.masks = text(row, "mask");
            // A non-recursive folder gets the exclusion text "-1". A recursive one gets "1:name;"
            // for each ExcludeFolders entry, skipping empty ones, so "tmp;;logs" gives
            // "1:tmp;1:logs;".
            if (!flag(row, "IsRecurFolder")) {
                item.excludedObjects = QStringLiteral("-1");
            } else {
                for (const QString& name : text(row, "ExcludeFolders").split(u';', Qt::SkipEmptyParts))
                    item.excludedObjects += QStringLiteral("1:") + name + u';';
            }
        }
        items << item;
    }
    // With no rows the result is empty, and convertOldTask then leaves the SourceData column out.
    return items.isEmpty() ? QString() : PackSourceData(LocalSources, QString(), items);
}

TMassStoragePaths convertOldStorages(const OldRow& task)
{
    TMassStoragePaths storages;
    // Each entry's index is its position in the list at the time it is added, so the indexes run
    // 0, 1, 2 in insertion order.
    const auto add = [&storages](const QString& path, quint8 type, const QString& access) {
        TStoragePath entry;
        entry.fullpath = path;
        entry.TypePath = type;
        entry.accessParam = access;
        entry.index = int(storages.size());
        storages << entry;
    };
    // The archive folder is always the first storage, even when its column is empty.
    add(convertOldPath(text(task, "archivePath")), LocalStorage, {});
    if (flag(task, "isUploadFTP")) {
        // The FTP folder is made absolute, so "backup" gives "/backup".
        QString folder = text(task, "FTPFolder");
        if (!folder.startsWith(u'/'))
            folder.prepend(u'/');
        // Port 21, a timeout of 15 and 3 tries are fixed, since the older row has no columns for
        // them. FTPAccess 0 means anonymous, and the proxy host and port are copied only when the
        // proxy is on.
        FTPSettings ftp;
        ftp.address = text(task, "FTPAddr");
        ftp.port = QStringLiteral("21");
        ftp.isAnonymous = number(task, "FTPAccess") == 0;
        ftp.login = text(task, "FTPLogin");
        ftp.password = text(task, "FTPPassword");
        ftp.isPassiveMode = flag(task, "FTPPassiveMode");
        ftp.useProxy = flag(task, "isFTPProxy");
        if (ftp.useProxy) {
            ftp.proxyHost = text(task, "FTPProxy");
            ftp.proxyPort = text(task, "FTPProxyPort");
        }
        ftp.timeout = 15;
        ftp.tryCount = 3;
        add(folder, FtpStorage, BuildFTPSettings(ftp));
    }
    if (flag(task, "isUploadFolder"))
        add(convertOldPath(text(task, "UploadFolder")), LocalStorage, {});
    return storages;
}

// The older schedule: `stype` 0 once, 1 every `nDays` days, 2 every `nWeeks` weeks on the weekdays
// of `daysOfWeek` ("1" Monday to "7" Sunday), 3 monthly (`MonthlyType` 0: day `Day1` every
// `nMonths1` months, else the last day every `nMonths2` months). The times are the one time `H`:`M`
// or, with `isPeriodically`, every `kol_vo` minutes (`Edizm` 0) or hours (`Edizm` 1) from
// `BeginH`:`BeginM` to `endH`:`endM`.
ConvertedSchedule convertOldSchedule(const OldRow& schedule, const QDate& today)
{
    // The result stays empty (unscheduled, no code) when there is no row, the one-time moment is
    // invalid, `stype` is unknown, or the editor's check rejects the state.
    ConvertedSchedule converted;
    if (schedule.isEmpty())
        return converted;
    ScheduleEditorState state = defaultScheduleState(today);
    QString list;
    if (flag(schedule, "isPeriodically")) {
        TimeCodeFields fields = defaultTimeCodeFields(3);
        // The interval is clamped to the editor's range: kol_vo 0 or an unreadable value gives 1.
        fields.interval = std::clamp(number(schedule, "kol_vo"), 1, maxTimeCodeInterval);
        fields.hours = number(schedule, "Edizm") == 1;
        fields.from = QTime(number(schedule, "BeginH"), number(schedule, "BeginM"));
        fields.to = QTime(number(schedule, "endH"), number(schedule, "endM"));
        // A window is kept only when both ends are valid and the start comes first. Otherwise it
        // is switched off and the times are reset to 0:00–23:00.
        fields.window = fields.from.isValid() && fields.to.isValid() && fields.from < fields.to;
        if (!fields.window) {
            fields.from = QTime(0, 0);
            fields.to = QTime(23, 0);
        }
        list = timeListEntry(3, fields);
    } else {
        TimeCodeFields fields = defaultTimeCodeFields(2);
        const QTime time(number(schedule, "H"), number(schedule, "M"));
        // An invalid time such as 25:00 falls back to 0:00.
        fields.time = time.isValid() ? time : QTime(0, 0);
        list = timeListEntry(2, fields);
    }
    // Each repeat count is clamped into the editor's allowed range.
    const auto period = [](int n) { return std::clamp(n, minSchedulePeriod, maxSchedulePeriod); };
    switch (number(schedule, "stype")) {
    case 0:
        state.type = stOnce;
        state.day = QDate(number(schedule, "OTYear"), number(schedule, "OTMonth"), number(schedule, "OTDay"));
        state.time = QTime(number(schedule, "OTHour"), number(schedule, "OTMin"));
        if (!state.day.isValid() || !state.time.isValid())
            return converted;
        break;
    case 1:
        state.type = stEveryNDays;
        state.nDays = period(number(schedule, "nDays"));
        state.dayList = list;
        break;
    case 2:
        state.type = stWeekly;
        state.nWeeks = period(number(schedule, "nWeeks"));
        state.weekdayOn.fill(false);
        // Only the digits 1–7 count: "135" switches on indexes 0, 2 and 4; other characters are
        // ignored.
        for (const QChar c : text(schedule, "daysOfWeek"))
            if (c >= u'1' && c <= u'7')
                state.weekdayOn[size_t(c.unicode() - u'1')] = true;
        // Every weekday gets the same time list, including days that are off.
        state.weekdayLists.fill(list);
        break;
    case 3:
        state.type = stMonthly;
        state.monthDayOn.fill(false);
        if (number(schedule, "MonthlyType") == 0) {
            state.nMonths = period(number(schedule, "nMonths1"));
            const int day = number(schedule, "Day1");
            // The day number itself is used as the index, so day 31 sets entry 31. Days outside
            // 1–31 leave every day off.
            if (day >= 1 && day <= 31)
                state.monthDayOn[size_t(day)] = true;
        } else {
            state.nMonths = period(number(schedule, "nMonths2"));
            state.lastDay = true;
        }
        state.monthList = list;
        break;
    default:
        return converted;
    }
    // A past one-time moment is kept (the run is then overdue); any other gap leaves no schedule.
    if (state.type != stOnce && !scheduleStateProblem(state, QDateTime(today, QTime(0, 0))).isEmpty())
        return converted;
    // The text is derived from the new code. The row is scheduled only when the older row was
    // enabled, had a non-empty `raspis` and produced a non-empty code.
    converted.raspisCode = buildRaspisCode(state);
    converted.raspisString = getRaspisString(converted.raspisCode);
    converted.isScheduled = flag(schedule, "IsEnabled") && !text(schedule, "raspis").isEmpty() &&
                            !converted.raspisCode.isEmpty();
    return converted;
}

QVariantHash scheduleAndNotificationColumns(const OldRow& task, const OldRow& schedule, const QDate& today)
{
    QVariantHash c;
    const ConvertedSchedule s = convertOldSchedule(schedule, today);
    c[QStringLiteral("IsScheduled")] = s.isScheduled;
    c[QStringLiteral("RaspisCode")] = s.raspisCode;
    c[QStringLiteral("RaspisString")] = s.raspisString;
    c[QStringLiteral("ExpiredAction")] = 0;

    // 0 when not sending, 2 when only errors are sent, otherwise 1.
    const auto notifyType = [&task](bool send) { return !send ? 0 : flag(task, "sendOnlyErr") ? 2 : 1; };
    c[QStringLiteral("EmailNotifyType")] = notifyType(flag(task, "sendMail"));
    // The subject is cut to its first 54 characters.
    c[QStringLiteral("Subject")] = text(task, "Subject").left(54);
    c[QStringLiteral("FromEmail")] = text(task, "emailFrom");
    c[QStringLiteral("SMTPhost")] = text(task, "SMTP");
    c[QStringLiteral("SMTPport")] = number(task, "SMTPport");
    const bool auth = flag(task, "isSMTPAuth");
    c[QStringLiteral("IsSMTPauth")] = auth;
    // The login and scrambled password are written only when authentication was on. Otherwise
    // those columns are left out of the hash.
    if (auth) {
        c[QStringLiteral("SMTPlogin")] = text(task, "SMTPuser");
        c[QStringLiteral("SMTPpwd")] = scramblePassword(text(task, "SMTPpwd"));
    }
    QString recipients = text(task, "email");
    // A copy address that is blank after trimming is dropped, so "A" and "B" give "A,B", while "A"
    // and "  " give "A".
    if (!text(task, "emailCopy").trimmed().isEmpty())
        recipients += u',' + text(task, "emailCopy");
    const bool detailed = flag(task, "emailRepDetail");
    // Only one report kind is set, detailed or short, and it takes the recipients and language 0.
    c[detailed ? QStringLiteral("isDetailedReport") : QStringLiteral("isShortReport")] = true;
    c[detailed ? QStringLiteral("DetailedRecipients") : QStringLiteral("ShortRecipients")] = recipients;
    c[detailed ? QStringLiteral("DetailedLanguage") : QStringLiteral("ShortLanguage")] = 0;
    c[QStringLiteral("NetsendNotifyType")] = notifyType(flag(task, "sendNetSend"));
    c[QStringLiteral("NetsendRecipient")] = text(task, "NetSendAddr");
    return c;
}

QVariantHash convertOldTask(const OldRow& task, const QVector<OldRow>& taskFiles, const OldRow& schedule,
                            const QDate& today)
{
    QVariantHash c = scheduleAndNotificationColumns(task, schedule, today);
    c[QStringLiteral("TaskType")] = 1;
    c[QStringLiteral("name")] = text(task, "name");
    c[QStringLiteral("comment")] = text(task, "comment");
    if (const QString sources = convertOldSources(taskFiles); !sources.isEmpty())
        c[QStringLiteral("SourceData")] = sources;
    c[QStringLiteral("NeedStorePath")] = true;
    c[QStringLiteral("isEmptyFoldersEnabled")] = true;
    c[QStringLiteral("BackupType")] = 1;
    // A disabled quota becomes a null value, not 0.
    c[QStringLiteral("QuotaFull")] = flag(task, "IsQuota") ? QVariant(number(task, "quota")) : QVariant();
    const bool archive = flag(task, "doArchive");
    c[QStringLiteral("DoArchive")] = archive;
    // The ZIP columns exist only for archiving tasks. Encryption method 0 and the scrambled
    // password are set only when a password was stored, and the volume size only when splitting.
    if (archive) {
        c[QStringLiteral("ZIPcompressionLevel")] = number(task, "compressionLevel");
        if (const QString password = text(task, "PwdZip"); !password.isEmpty()) {
            c[QStringLiteral("ZIPEncryptMethod")] = 0;
            c[QStringLiteral("ZIPpassword")] = scramblePassword(password);
        }
        const bool split = flag(task, "SplitArch");
        c[QStringLiteral("ZIPSplit")] = split;
        if (split)
            c[QStringLiteral("ZIPVolumeSize")] = number(task, "TomSizeCustomArch");
        c[QStringLiteral("ZIPDoNotCompressTypes")] = doNotCompressTypes;
    }
    c[QStringLiteral("StoragePaths")] = PackStoragePathsText(convertOldStorages(task));
    c[QStringLiteral("TemplateNaming")] = convertOldTemplate(text(task, "prefixArch"), text(task, "templateArch"));

    c[QStringLiteral("IsCondFileFolder")] = flag(task, "IsCondFile");
    c[QStringLiteral("CondObjType")] = number(task, "ObjType");
    c[QStringLiteral("CondPath")] = convertOldPath(text(task, "CondPath"));
    c[QStringLiteral("CondExists")] = number(task, "ExistsType");
    c[QStringLiteral("IsCondHost")] = flag(task, "isCondHost");
    c[QStringLiteral("Host")] = text(task, "Host");
    c[QStringLiteral("PingSettings")] = QStringLiteral("4:10");
    c[QStringLiteral("IsCondApp")] = flag(task, "isCondApp");
    c[QStringLiteral("App")] = text(task, "App");
    c[QStringLiteral("RunningType")] = number(task, "RunningType");
    for (const char* name : {"NeedExecute_1", "BreakIfNoExecute_1", "NeedExecute_2"})
        c[QLatin1String(name)] = flag(task, name);
    for (const char* name : {"ExecuteCommand_1", "ExecuteCommand_2"})
        c[QLatin1String(name)] = text(task, name);
    for (const char* name : {"LimitExecute_1", "PauseAfterExecute_1", "LimitExecute_2", "PauseBeforeExecute_2"})
        c[QLatin1String(name)] = number(task, name);
    c[QStringLiteral("BackupsCountFull")] = 0;
    c[QStringLiteral("BackupsCountSmall")] = 0;
    return c;
}

bool readOldBackupContents(const QString& location, bool isArchive, const QString& password,
                           OldBackupContents& contents)
{
    // The result is reset first, so on a false return it holds no files and zero sizes.
    contents = {};
    if (isArchive) {
        if (!QFileInfo(location).isFile())
            return false;
        try {
            ZipReader reader;
            // Any std::exception thrown while opening or listing the archive makes the whole read
            // fail.
            reader.open(location, password);
            for (const ZipEntry& entry : reader.entries()) {
                if (entry.isFolder)
                    continue;
                TSourceFile f;
                f.size = qint64(entry.size);
                f.modified = toDayNumber(entry.modified);
                f.stored = true;
                QString relative = entry.name;
                // Entry paths use "|" as their separator, so "docs/a.txt" is stored as
                // "docs|a.txt".
                relative.replace(u'/', u'|');
                f.setPaths(QString(), relative);
                contents.files << f;
                contents.dataSize += f.size;
            }
        } catch (const std::exception&) {
            return false;
        }
        // Volumes and archive size are counted from the files on disk after the listing succeeds.
        const ArchiveVolumes volumes = countArchiveVolumes(location);
        contents.volumeCount = volumes.count;
        contents.archiveSize = volumes.size;
        return true;
    }
    if (!QFileInfo(location).isDir())
        return false;
    const QString root = addTrailingSeparator(location);
    // The walk is recursive and includes hidden and system files.
    QDirIterator it(location, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        TSourceFile f;
        // A symbolic link counts as 0 bytes. Hidden means the name starts with a dot.
        f.size = info.isSymLink() ? 0 : info.size();
        f.modified = toDayNumber(info.lastModified());
        f.hidden = info.fileName().startsWith(u'.');
        f.stored = true;
        // The path is made relative by cutting the root: with root "/b/" the file "/b/x/y" gives
        // "x|y".
        f.setPaths(QString(), info.filePath().mid(root.size()).replace(u'/', u'|'));
        contents.files << f;
        contents.dataSize += f.size;
    }
    return true;
}

int importOldData(Database& db, OldDataReader& reader, const ImportHooks& hooks)
{
    // Lets the import run without a log hook.
    const auto log = [&hooks](const QString& line) {
        if (hooks.log)
            hooks.log(line);
    };
    const QDate today = hooks.now.date();
    // Everything is read before anything is written.
    QVector<OldRow> tasks = reader.rows(QStringLiteral("Tasks"));
    const QVector<OldRow> schedules = reader.rows(QStringLiteral("Schedule"));
    const QVector<OldRow> taskFiles = reader.rows(QStringLiteral("TaskFiles"));
    QVector<OldRow> archives = reader.rows(QStringLiteral("Archives"));

    // Tasks without a schedule row are imported too, unscheduled; NULL groups first, as the older
    // database sorted them.
    std::stable_sort(tasks.begin(), tasks.end(), [](const OldRow& a, const OldRow& b) {
        const bool aNull = isNull(a, "gr");
        const bool bNull = isNull(b, "gr");
        if (aNull != bNull)
            return aNull;
        if (!aNull && number(a, "gr") != number(b, "gr"))
            return number(a, "gr") < number(b, "gr");
        if (number(a, "sort") != number(b, "sort"))
            return number(a, "sort") < number(b, "sort");
        return number(a, "id") < number(b, "id");
    });
    // Within a task, backups are recorded in ascending id order.
    std::stable_sort(archives.begin(), archives.end(),
                     [](const OldRow& a, const OldRow& b) { return number(a, "id") < number(b, "id"); });
    // The first schedule row with that task id is used. Without one, the empty row makes the task
    // unscheduled.
    const auto scheduleOf = [&schedules](int taskId) {
        for (const OldRow& s : schedules)
            if (number(s, "task_id") == taskId)
                return s;
        return OldRow();
    };

    // New top-level rows continue after the existing ones. On an empty table max() yields NULL,
    // toInt gives 0, and numbering starts at 1.
    int nextTopSort = 1;
    {
        QSqlQuery q;
        RunSQL(db, QStringLiteral("select max(sort) As max_sort from Tasks where parent_id=-1"), &q);
        if (q.next())
            nextTopSort = q.value(0).toInt() + 1;
    }
    log(formatText(Translate(QStringLiteral("[640]Заданий для импорта: %d")), {QString::number(tasks.size())}));
    log(QString(41, u'-'));

    int imported = 0;
    // The group id and in-group counter carry over between consecutive tasks of the same group.
    int groupId = -1;
    int nextInGroup = 1;
    QString previousGroup;
    for (const OldRow& task : tasks) {
        const int oldId = number(task, "id");
        const QString name = text(task, "name");
        const OldRow schedule = scheduleOf(oldId);
        int newId = 0;
        try {
            const QString group = isNull(task, "gr") ? QString() : QString::number(number(task, "gr"));
            // A group row takes its schedule and notification columns from the first task of its
            // group.
            if (!group.isEmpty() && group != previousGroup) {
                const QString groupName = formatText(Translate(QStringLiteral("[978]Группа заданий %d")), {group});
                QVariantHash g = scheduleAndNotificationColumns(task, schedule, today);
                g[QStringLiteral("parent_id")] = -1;
                g[QStringLiteral("sort")] = nextTopSort++;
                g[QStringLiteral("TaskType")] = 0;
                g[QStringLiteral("name")] = groupName;
                g[QStringLiteral("comment")] = QString();
                insertRow(db, QStringLiteral("Tasks"), g, &groupId);
                nextInGroup = 1;
                log(formatText(Translate(QStringLiteral("[633]Создана группа \"%s\"")), {groupName}));
                if (g.value(QStringLiteral("IsScheduled")).toBool())
                    CalcTimeTableIfNeeded(db, groupId, false, hooks.now);
            }
            // This is reached only after the group row is inserted. If that insert throws, the
            // next task of the same group tries to create it again.
            previousGroup = group;

            log(formatText(Translate(QStringLiteral("[637]Импортирование задания \"%s\"")), {name}));
            QVector<OldRow> files;
            for (const OldRow& f : taskFiles)
                if (number(f, "task_id") == oldId)
                    files << f;
            QVariantHash t = convertOldTask(task, files, schedule, today);
            // With an existing top maximum of 4, an ungrouped task gets sort 5. A following group
            // then gets 6, and its tasks get 1, 2 and so on.
            t[QStringLiteral("parent_id")] = group.isEmpty() ? -1 : groupId;
            t[QStringLiteral("sort")] = group.isEmpty() ? nextTopSort++ : nextInGroup++;
            insertRow(db, QStringLiteral("Tasks"), t, &newId);
            if (t.value(QStringLiteral("IsScheduled")).toBool())
                CalcTimeTableIfNeeded(db, newId, false, hooks.now);
            ++imported;
        } catch (const std::exception& e) {
            log(QStringLiteral("Error: ") +
                formatText(Translate(QStringLiteral("[644]Ошибка импорта задания \"%s\"")), {name}) +
                QStringLiteral(". ") + exceptionText(e));
            // A failed task's backups are skipped too, since there is no new row to attach them
            // to.
            continue;
        }

        for (const OldRow& archive : archives) {
            if (number(archive, "task_id") != oldId)
                continue;
            const QString location = convertOldPath(text(archive, "fullpath"));
            log(QStringLiteral("   ") +
                formatText(Translate(QStringLiteral("[175]Импорт резервной копии \"%s\"")), {location}));
            try {
                BackupFacts facts;
                facts.taskId = newId;
                facts.type = 1;
                // An ArchCount above 0 marks an archive. Its stored volume count is later replaced
                // by the count found on disk when the archive can be read.
                facts.isArchive = number(archive, "ArchCount") > 0;
                facts.volumeCount = facts.isArchive ? number(archive, "ArchCount") : 0;
                const QString password = text(archive, "pwdZIPArch");
                if (!password.isEmpty()) {
                    facts.zipPassword = scramblePassword(password);
                    facts.zipEncryptMethod = 0;
                }
                facts.created = QDateTime(
                    QDate(number(archive, "YearCreate"), number(archive, "MonthCreate"), number(archive, "DayCreate")),
                    QTime(number(archive, "HourCreate"), number(archive, "MinCreate"), number(archive, "SecCreate")));
                OldBackupContents contents;
                const bool readable = readOldBackupContents(location, facts.isArchive, password, contents);
                if (readable) {
                    facts.dataSize = contents.dataSize;
                    facts.filesCount = int(contents.files.size());
                    facts.archiveSize = contents.archiveSize;
                    if (facts.isArchive)
                        facts.volumeCount = contents.volumeCount;
                }
                TStoragePath entry;
                entry.fullpath = location;
                // The backup row is inserted even when its contents could not be read; it then has
                // no files and zero sizes.
                const int backupId = insertBackupRow(db, facts, contents.files, filesOkBackupPath(entry, facts.isArchive),
                                                     PackStoragePathsText({entry}));
                if (!readable) {
                    // An unreadable backup is flagged as having incomplete information, and a
                    // warning is logged.
                    RunSQL(db, QStringLiteral("UPDATE Backups SET isCuttedInfo=1 WHERE id=?"), nullptr, {backupId});
                    log(QStringLiteral("    Warning: ") +
                        formatText(Translate(QStringLiteral(
                                       "[649]Не удалось получить полную информацию о резервной копии \"%s\", т.к. "
                                       "она недоступна. В этом случае вы не сможете просматривать содержимое этой "
                                       "резервной копии.")),
                                   {location}));
                }
            } catch (const std::exception& e) {
                log(QStringLiteral("Error: Import (3) ") + exceptionText(e));
            }
        }
    }

    log(QString());
    log(QString());
    log(QString());
    log(QString(41, u'-'));
    log(Translate(QStringLiteral("[957]ИМПОРТ ЗАВЕРШЕН.")));
    // The "\n" argument fills the second placeholder, splitting the summary into two lines.
    log(formatText(Translate(QStringLiteral("[643]Импортировано заданий: %d%sПроверьте настройки ваших заданий, чтобы "
                                            "убедиться что задания импортировались успешно.")),
                   {QString::number(imported), QStringLiteral("\n")}));
    // Only task rows are counted, not group rows or backups.
    return imported;
}

} // namespace tb
