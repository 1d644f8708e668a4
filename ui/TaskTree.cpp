/*
 * Reads the Tasks table into a flat list of TaskNode rows in tree order, and derives what the task
 * tree shows: column texts, last-run hints, tints and badged icons. loadTaskNodes orders rows by
 * sort, places each group's members right after it, then fills the last-run fields from Log.
 * moveNode renumbers sort in memory and marks every row it changes, and saveMovedNodes writes
 * those rows back in one savepoint before clearing the marks. The remaining row helpers copy a
 * task with fresh counters and a free copy name, delete a task with its log and backup rows, and
 * count its backups.
 */
#include "ui/TaskTree.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/StoragePaths.h"
#include "engine/RunLog.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "ui/LogText.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace tb::ui {

namespace {


// Storage and copies columns: the first storage of the list and the number of further ones.
std::pair<QString, QString> storageTexts(const QString& storagePaths)
{
    TMassStoragePaths paths;
    // A path list that fails to parse is traced and leaves both columns empty, rather than failing
    // the whole tree.
    try {
        paths = ParseStoragePaths(storagePaths, false);
    } catch (const ZKError& e) {
        Trace(QStringLiteral("Task tree: ") + e.text());
        return {};
    }
    if (paths.isEmpty())
        return {};
    const TStoragePath& first = paths.first();
    QString where = first.fullpath;
    // An FTP storage shows the server address from its access settings followed by the folder,
    // instead of the bare path.
    if (first.TypePath == FtpStorage)
        where = QStringLiteral("FTP \"") + ReadFTPSettings(first.accessParam).address + QStringLiteral("\", ") +
                Translate("[405]Папка") + QStringLiteral(" \"") + first.fullpath + u'"';
    QString copies;
    // Counts the storages after the first: three paths give "(2)" after the translated word, and
    // one path leaves the column empty.
    if (paths.size() > 1)
        copies = Translate("[163]Есть") + QStringLiteral(" (") + QString::number(paths.size() - 1) + u')';
    return {where, copies};
}

// The first line of a run log that tells why the run ended with `status`: its first "Error: "
// line for errors (a group's log may hold only its members' result lines), its first "Warning: "
// line for warnings.
QString firstProblemLine(const QString& log, int status)
{
    const QStringList lines = logTextLines(log);
    // Any status other than errors looks for a warning line.
    const LogTag wanted = status == logStatus::errors ? LogTag::Error : LogTag::Warning;
    for (const QString& line : lines)
        if (lineTag(line) == wanted)
            return line;
    // For errors only, when no line carries the tag, the first line the log colouring would paint
    // red is taken instead.
    if (status == logStatus::errors)
        for (const QString& line : lines)
            if (logLineColour(line) == QColor(Qt::red))
                return line;
    return {};
}

// Fills the last-run fields of `nodes` from `Log`.
void readLastRuns(Database& db, QVector<TaskNode>& nodes)
{
    // Nodes are indexed by id so each result row finds its node directly. The pointers stay valid
    // because nodes is not resized in this function.
    QHash<int, TaskNode*> byId;
    for (TaskNode& n : nodes)
        byId.insert(n.id, &n);
    // One look-up per row through the index on (task_id, task_start); only a failed run's log is
    // read.
    QSqlQuery q;
    // Ties on task_start are broken by the higher id. A task with no run of status 1, 2 or 3 gives
    // no row and keeps its default last-run fields.
    RunSQL(db,
           QStringLiteral("SELECT t.id, l.status, l.task_start, CASE WHEN l.status IN (2, 3) THEN l.log END "
                          "FROM Tasks t JOIN Log l ON l.id = (SELECT id FROM Log WHERE task_id = t.id AND "
                          "status IN (1, 2, 3) ORDER BY task_start DESC, id DESC LIMIT 1)"),
           &q);
    while (q.next()) {
        TaskNode* node = byId.value(q.value(0).toInt());
        // A row for a task absent from nodes is skipped, such as a member of a missing group that
        // loadTaskNodes left out.
        if (!node)
            continue;
        node->lastRunStatus = q.value(1).toInt();
        // task_start is read as ISO text; a value in any other format gives an invalid QDateTime.
        node->lastRunStart = QDateTime::fromString(q.value(2).toString(), Qt::ISODate);
        if (!node->lastRunFailed())
            continue;
        try {
            // The problem line is cut to 300 characters. A log that fails to decompress is traced
            // and leaves the problem empty, while the status and start time stay set.
            node->lastRunProblem = firstProblemLine(Decompress(q.value(3).toByteArray()), node->lastRunStatus).left(300);
        } catch (const ZKError& e) {
            Trace(QStringLiteral("Task tree: the log of the last run of ") + QString::number(node->id) +
                  QStringLiteral(": ") + e.text());
        }
    }
}

// For example, count 5 with quota 10 gives "5", the translated word and "10". A quota of 0 or less
// shows the count alone.
QString countText(int count, int quota)
{
    QString text = QString::number(count);
    if (quota > 0)
        text += u' ' + Translate("[158]из") + u' ' + QString::number(quota);
    return text;
}

} // namespace

QVector<TaskNode> loadTaskNodes(Database& db)
{
    QSqlQuery q;
    RunSQL(db,
           QStringLiteral("SELECT id, parent_id, sort, TaskType, IsScheduled, name, BackupType, RaspisString, "
                          "StoragePaths, BackupsCountFull, BackupsCountSmall, QuotaFull, QuotaSmall FROM Tasks "
                          "ORDER BY sort, id DESC"),
           &q);
    QVector<TaskNode> rows;
    while (q.next()) {
        TaskNode n;
        n.id = q.value(0).toInt();
        // A NULL parent_id becomes -1, which marks top-level rows throughout this file.
        n.parentId = q.value(1).isNull() ? -1 : q.value(1).toInt();
        n.sort = q.value(2).toInt();
        n.taskType = q.value(3).toInt();
        n.isScheduled = q.value(4).toBool();
        n.name = q.value(5).toString();
        n.backupType = q.value(6).toInt();
        n.raspisString = q.value(7).toString();
        n.storagePaths = q.value(8).toString();
        n.countFull = q.value(9).toInt();
        n.countSmall = q.value(10).toInt();
        n.quotaFull = q.value(11).toInt();
        n.quotaSmall = q.value(12).toInt();
        rows << n;
    }
    // Top-level rows, each followed by its members; a member of a missing group is not shown.
    QHash<int, QVector<int>> members;
    // Member indexes are collected in query order, so members keep the sort, id DESC order within
    // their group.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].parentId > 0)
            members[rows[i].parentId] << int(i);
    QVector<TaskNode> nodes;
    nodes.reserve(rows.size());
    for (const TaskNode& row : rows) {
        // Rows with a positive parent appear only under their group. Every other row is top-level,
        // and a stored parent of 0 or less is normalised to -1.
        if (row.parentId > 0)
            continue;
        nodes << row;
        nodes.last().parentId = -1;
        for (int i : members.value(row.id))
            nodes << rows[i];
    }
    readLastRuns(db, nodes);
    return nodes;
}

// Empty unless the last run failed. Otherwise it gives the translated sentence with the start
// time, plus the problem line on a second line when one was found.
QString lastRunHint(const TaskNode& node)
{
    if (!node.lastRunFailed())
        return {};
    QString hint = formatText(Translate(node.lastRunStatus == logStatus::errors
                                            ? "[2430]Последний запуск (%s) завершился с ошибками."
                                            : "[2431]Последний запуск (%s) завершился с предупреждениями."),
                              {trace::timestampText(node.lastRunStart)});
    if (!node.lastRunProblem.isEmpty())
        hint += u'\n' + node.lastRunProblem;
    return hint;
}

// Errors give a light red; every other status gives a light amber.
QColor lastRunTint(int status)
{
    return status == logStatus::errors ? QColor(255, 222, 222) : QColor(255, 240, 200);
}

// For size 32 the badge is 19.2 pixels wide, starting at (12.8, 12.8). Its white outline is 2
// pixels (32/16), and the mark's bar is max(1.5, 19.2/6) = 3.2 pixels wide.
QIcon withProblemBadge(const QIcon& icon, int status, int size)
{
    // The icon may have no picture as large as `size`: it is stretched to it.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(pixmap.rect(), icon.pixmap(size, size));
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = size * 0.6;
    const QRectF badge(size - side, size - side, side, side);
    painter.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
    painter.setBrush(status == logStatus::errors ? QColor(215, 0, 0) : QColor(230, 150, 0));
    painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    // An exclamation mark in the badge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const qreal bar = qMax(1.5, side / 6);
    painter.drawRect(QRectF(badge.center().x() - bar / 2, badge.top() + side * 0.2, bar, side * 0.38));
    painter.drawRect(QRectF(badge.center().x() - bar / 2, badge.top() + side * 0.66, bar, bar));
    return QIcon(pixmap);
}

QStringList taskColumnCaptions()
{
    return {Translate("[859]Наименование"), Translate("[953]Тип резервного копирования"), Translate("[468]Хранение резервных копий"),
            Translate("[854]Дублирование"),  Translate("[589]Расписание"),                 Translate("[69]Создано копий")};
}

// Groups fill only the name and schedule columns. For a task in a group, the name is prefixed by
// its sort number, so sort 3 gives "3. Name". silverSchedule reports when a task's schedule shows
// the none text.
QStringList taskColumnTexts(const TaskNode& node, const TaskNode* group, bool* silverSchedule)
{
    QStringList texts(TaskColumnCount);
    const QString none = QStringLiteral("< ") + Translate("[9]нет") + QStringLiteral(" >");
    bool silver = false;
    if (node.isGroup()) {
        texts[NameColumn] = node.name;
        texts[ScheduleColumn] = node.isScheduled ? node.raspisString : none;
    } else {
        texts[NameColumn] = group ? QString::number(node.sort) + QStringLiteral(". ") + node.name : node.name;
        static const char* const types[] = {"[969]Полный", "[970]Разностный (Differential)",
                                            "[971]Добавочный (Incremental)", "[972]Синхронизация (Update)"};
        // backupType 1 to 4 maps to the four type texts in order; any other value leaves the
        // column empty.
        if (node.backupType >= 1 && node.backupType <= 4)
            texts[TypeColumn] = Translate(types[node.backupType - 1]);
        const auto [where, copies] = storageTexts(node.storagePaths);
        texts[StorageColumn] = where;
        texts[CopiesColumn] = copies;
        // A task in a scheduled group shows the none text even if it has its own schedule, and is
        // then marked silver.
        const bool inScheduledGroup = group && group->isScheduled;
        if (node.isScheduled && !inScheduledGroup) {
            texts[ScheduleColumn] = node.raspisString;
        } else {
            texts[ScheduleColumn] = none;
            silver = true;
        }
        // Type 4 leaves the count column empty. Types 2 and 3 append the count of the smaller
        // copies in parentheses, each part formatted by countText.
        if (node.backupType != 4) {
            QString count = countText(node.countFull, node.quotaFull);
            if (node.backupType == 2 || node.backupType == 3)
                count += u' ' + Translate(node.backupType == 2 ? "[652]разн" : "[653]добав") + QStringLiteral(": (") +
                         countText(node.countSmall, node.quotaSmall) + u')';
            texts[CountColumn] = count;
        }
    }
    if (silverSchedule)
        *silverSchedule = silver;
    return texts;
}

// stable_sort keeps the input order for equal sort values, so ties come out in the order they have
// in nodes.
QVector<int> siblingsOf(const QVector<TaskNode>& nodes, int parentId)
{
    QVector<const TaskNode*> members;
    for (const TaskNode& n : nodes)
        if (n.parentId == parentId)
            members << &n;
    std::stable_sort(members.begin(), members.end(),
                     [](const TaskNode* a, const TaskNode* b) { return a->sort < b->sort; });
    QVector<int> ids;
    for (const TaskNode* n : members)
        ids << n->id;
    return ids;
}

// Linear search by id; returns null for an unknown id.
TaskNode* findNode(QVector<TaskNode>& nodes, int id)
{
    for (TaskNode& n : nodes)
        if (n.id == id)
            return &n;
    return nullptr;
}

const TaskNode* findNode(const QVector<TaskNode>& nodes, int id)
{
    for (const TaskNode& n : nodes)
        if (n.id == id)
            return &n;
    return nullptr;
}

// Closes the gap at the old position, then opens one at p among the new parent's children. For
// example, with siblings A=1, X=2, B=3, moving X to p=1 first turns B into 2, then shifts A to 2
// and B to 3, and X takes 1. Each row touched is marked changed for saveMovedNodes.
void moveNode(QVector<TaskNode>& nodes, int id, int newParent, int p)
{
    TaskNode* row = findNode(nodes, id);
    if (!row)
        return;
    const int oldParent = row->parentId;
    const int oldSort = row->sort;
    for (TaskNode& n : nodes) {
        if (n.id != id && n.parentId == oldParent && n.sort > oldSort) {
            --n.sort;
            n.changed = true;
        }
    }
    for (TaskNode& n : nodes) {
        if (n.id != id && n.parentId == newParent && n.sort >= p) {
            ++n.sort;
            n.changed = true;
        }
    }
    row->sort = p;
    row->parentId = newParent;
    row->changed = true;
    // Keep the tree order: siblings by `sort`, members right after their group.
    QVector<TaskNode> ordered;
    ordered.reserve(nodes.size());
    // The rebuilt list holds top-level rows and their direct members, the same two levels
    // loadTaskNodes produces. findNode is dereferenced unchecked because every id comes from nodes
    // itself.
    for (int top : siblingsOf(nodes, -1)) {
        ordered << *findNode(nodes, top);
        for (int member : siblingsOf(nodes, top))
            ordered << *findNode(nodes, member);
    }
    nodes = std::move(ordered);
}

void saveMovedNodes(Database& db, QVector<TaskNode>& nodes)
{
    // Every changed row is updated inside one savepoint. The changed marks are cleared only after
    // commit returns.
    Savepoint transaction(db);
    for (const TaskNode& n : nodes)
        if (n.changed)
            RunSQL(db, QStringLiteral("UPDATE Tasks SET sort=?, parent_id=? WHERE id=?"), nullptr,
                   {n.sort, n.parentId, n.id});
    transaction.commit();
    for (TaskNode& n : nodes)
        n.changed = false;
}

// Replaces control characters, spaces and the listed characters with underscores, one for one, so
// the length stays the same: "A/B C" gives "A_B_C".
QString fileNameOfTaskName(const QString& name)
{
    QString result = name;
    for (QChar& c : result)
        if (c.unicode() < 32 || c == u' ' || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    return result;
}

// Keeps the old template from its first '[' on. For example, the name "Docs copy" with template
// "Old_[x]" gives "Docs_copy[x]". A template without '[' becomes just the converted name.
QString copiedTemplate(const QString& newName, const QString& oldTemplate)
{
    const qsizetype variables = oldTemplate.indexOf(u'[');
    return fileNameOfTaskName(newName) + (variables < 0 ? QString() : oldTemplate.mid(variables));
}

bool taskNameExists(Database& db, const QString& name, int exceptId)
{
    // Names are compared without regard to letter case, in every script.
    const QString wanted = name.trimmed();
    QSqlQuery q;
    // Every other row's name is read and compared here in Qt rather than in the query. Only the
    // wanted name is trimmed; stored names are compared as read. exceptId lets an edited task keep
    // its own name.
    RunSQL(db, QStringLiteral("SELECT name FROM Tasks WHERE id<>?"), &q, {exceptId});
    while (q.next())
        if (q.value(0).toString().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Tries the unnumbered copy text first, then the numbered one with 2, 3 and so on, until
// taskNameExists finds no match. Each try reads the whole Tasks table.
QString freeCopyName(Database& db, const QString& name)
{
    const QString base = name.trimmed();
    QString proposed = formatText(Translate("[2410]%s (копия)"), {base});
    for (int n = 2; taskNameExists(db, proposed); ++n)
        proposed = formatText(Translate("[2411]%s (копия %s)"), {base, QString::number(n)});
    return proposed;
}

// Returns the new row's id, or 0 when the source row is not found.
int copyTaskRow(Database& db, int id, const QString& newName)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT parent_id, TaskType, BackupType, TemplateNaming FROM Tasks WHERE id=?"), &q, {id});
    if (!q.next())
        return 0;
    const QVariant parent = q.value(0);
    const bool isTask = q.value(1).toInt() != 0;
    const bool isSync = q.value(2).toInt() == 4;
    const QString oldTemplate = q.value(3).toString();
    q.finish();

    Savepoint transaction(db);
    // The copy is given a sort one past the highest found for that parent. COALESCE turns an empty
    // result into 0, so the copy then gets 1.
    RunSQL(db, QStringLiteral("SELECT COALESCE(MAX(sort), 0) FROM Tasks WHERE parent_id IS ?"), &q,
           {parent.isNull() ? QVariant(-1) : parent});
    const int sort = q.next() ? q.value(0).toInt() + 1 : 1;
    q.finish();

    // Every column of the row, with the ones a copy starts afresh replaced.
    QHash<QString, QVariant> replaced{{QStringLiteral("name"), newName.trimmed()},
                                      {QStringLiteral("sort"), sort},
                                      {QStringLiteral("TimeTable"), QVariant()},
                                      {QStringLiteral("ConfirmedEmptySources"), QVariant()}};
    // A task copy restarts its backup counters. A sync task also clears its previous source list,
    // and any other task gets a naming template built from the new name. Groups keep every other
    // column.
    if (isTask) {
        replaced.insert(QStringLiteral("BackupsCountFull"), 0);
        replaced.insert(QStringLiteral("BackupsCountSmall"), 0);
        if (isSync)
            replaced.insert(QStringLiteral("PrevSyncSourceFiles"), QVariant()); // the new target starts empty
        else
            replaced.insert(QStringLiteral("TemplateNaming"), copiedTemplate(newName.trimmed(), oldTemplate));
    }
    // The row is read again with SELECT *, so every column is copied, including ones this code
    // does not name. id is left out so the database assigns a new one, which is read back with
    // last_insert_rowid inside the same savepoint.
    RunSQL(db, QStringLiteral("SELECT * FROM Tasks WHERE id=?"), &q, {id});
    if (!q.next())
        return 0;
    const QSqlRecord record = q.record();
    QStringList columns, marks;
    QVariantList values;
    for (int i = 0; i < record.count(); ++i) {
        const QString column = record.fieldName(i);
        if (column == u"id")
            continue;
        columns << column;
        marks << QStringLiteral("?");
        values << (replaced.contains(column) ? replaced.value(column) : q.value(i));
    }
    q.finish();
    RunSQL(db, QStringLiteral("INSERT INTO Tasks (") + columns.join(u',') + QStringLiteral(") VALUES (") +
                   marks.join(u',') + u')',
           nullptr, values);
    RunSQL(db, QStringLiteral("SELECT last_insert_rowid()"), &q);
    const int newId = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    transaction.commit();
    return newId;
}

// Deletes the task's log rows and backup rows, closes the sort gap among its siblings, then
// deletes the task row, all in one savepoint. An unknown id does nothing.
void deleteTaskRow(Database& db, int id)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT parent_id, sort FROM Tasks WHERE id=?"), &q, {id});
    if (!q.next())
        return;
    const QVariant parent = q.value(0);
    const int sort = q.value(1).toInt();
    q.finish();
    Savepoint transaction(db);
    RunSQL(db, QStringLiteral("DELETE FROM Log WHERE task_id=?"), nullptr, {id});
    RunSQL(db, QStringLiteral("UPDATE Tasks SET sort=sort-1 WHERE parent_id IS ? AND sort > ?"), nullptr,
           {parent.isNull() ? QVariant(-1) : parent, sort});
    RunSQL(db, QStringLiteral("DELETE FROM Backups WHERE task_id=?"), nullptr, {id});
    RunSQL(db, QStringLiteral("DELETE FROM Tasks WHERE id=?"), nullptr, {id});
    transaction.commit();
}

// Number of Backups rows stored for the task; 0 when the query returns no row.
int backupRowCount(Database& db, int id)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT COUNT(*) FROM Backups WHERE task_id=?"), &q, {id});
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace tb::ui
