/*
 * Lists the entries of a sync analysis or a finished run under one bold group row per action, and
 * each group's caption counts its entries. setRecords rebuilds the whole tree from the records
 * each time. The mode decides the group wording and which rows show a reason, and the reason
 * column is hidden when no row shows one.
 */
#include "ui/pages/ChangesView.h"

#include "ui/Dialogs.h"

#include "base/Translator.h"
#include "storage/SizeText.h"
#include "ui/pages/PageTexts.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

namespace tb::ui {

namespace {

QString actionCaption(ChangesView::Mode mode, int action)
{
    // Any action other than add and update is captioned as a deletion.
    const bool afterRun = mode == ChangesView::Mode::AfterRun;
    switch (action) {
    case SyncAdd:
        return Translate(afterRun ? QStringLiteral("[92]Добавлено") : QStringLiteral("[142]Новых"));
    case SyncUpdate:
        return Translate(afterRun ? QStringLiteral("[325]Обновлено") : QStringLiteral("[238]Измененных"));
    default:
        return Translate(afterRun ? QStringLiteral("[328]Удалено") : QStringLiteral("[252]Удаленных"));
    }
}

// The place of a result entry in the target folder: the folder and the relative path with its
// "|" separators turned into "/".
QString targetPath(const QString& targetFolder, const QString& relativePath)
{
    // With no target folder the relative path is shown alone, with only its separators converted.
    // Example: folder "/dst" and "a|b.txt" give "/dst/a/b.txt".
    if (targetFolder.isEmpty())
        return QString(relativePath).replace(u'|', u'/');
    QString path = targetFolder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QString(relativePath).replace(u'|', u'/');
}

} // namespace

ChangesView::ChangesView(Mode mode, QWidget* parent) : QTreeWidget(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("vtChanges"));
    setListCaptions(this, {QStringLiteral("[129]Исходный путь"), QStringLiteral("[404]Новая дата модификации"),
                           QStringLiteral("[368]Новый размер"), QStringLiteral("[141]В конечной папке"),
                           QStringLiteral("[428]Причина")});
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideMiddle);
    fitSections(this, {260, dateTimeColumnWidth(this), 90, 260});
}

QString ChangesView::topCaption(Mode mode, int action, int done, int total)
{
    QString count = QString::number(total);
    // After a run an incomplete group reads as done of total, such as 3 of 5; otherwise only the
    // total is shown.
    if (mode == Mode::AfterRun && done != total)
        count = QString::number(done) + u' ' + Translate(QStringLiteral("[158]из")) + u' ' + QString::number(total);
    return actionCaption(mode, action) + QStringLiteral(" (") + count + u')';
}

void ChangesView::clearRecords()
{
    clear();
}

void ChangesView::setRecords(const TMassSourceFile& records, const QString& targetFolder, bool showDeleted)
{
    clear();
    const QIcon fileIcon = styleIcon(QStyle::SP_FileIcon);
    const QIcon folderIcon = styleIcon(QStyle::SP_DirIcon);
    // Groups always appear in this order, and the deletion group is left out entirely when
    // showDeleted is false.
    const int actions[] = {SyncAdd, SyncUpdate, SyncDelete};
    bool allDone = true;
    for (const int action : actions) {
        if (action == SyncDelete && !showDeleted)
            continue;
        auto* top = new QTreeWidgetItem(this);
        QFont bold = top->font(SourceColumn);
        bold.setBold(true);
        top->setFont(SourceColumn, bold);
        // The caption spans every column, so the counts are not cut at the first column's width.
        top->setFirstColumnSpanned(true);
        int total = 0;
        int done = 0;
        for (const TSourceFile& r : records) {
            if (r.syncAction != action)
                continue;
            ++total;
            // After a run every unstored entry counts as not done and shows its reason column,
            // even when the reason is empty.
            if (r.stored)
                ++done;
            // Before a run nothing is done yet: the analysis shows the reasons it has.
            const bool showsReason = m_mode == Mode::AfterRun ? !r.stored : !r.reason.isEmpty();
            if (showsReason)
                allDone = false;
            auto* row = new QTreeWidgetItem(top);
            row->setIcon(SourceColumn, r.isFile ? fileIcon : folderIcon);
            // Long paths are cut in the middle, so that the name stays; the tip has it whole.
            row->setText(SourceColumn, r.sourcePath());
            row->setToolTip(SourceColumn, r.sourcePath());
            // A modified value of 0 leaves the date blank, and folders get no size.
            if (r.modified != 0)
                row->setText(DateColumn, listDateTimeText(fromDayNumber(r.modified)));
            if (r.isFile)
                row->setText(SizeColumn, FormatSize(SizeUnit::Auto, false, 2, r.size));
            row->setText(TargetColumn, targetPath(targetFolder, r.relativePath()));
            row->setToolTip(TargetColumn, row->text(TargetColumn));
            if (showsReason) {
                row->setText(ReasonColumn, r.reason);
                row->setToolTip(ReasonColumn, r.reason);
            }
        }
        // The caption is set after the loop because the counts are known only then; a group with
        // no entries still appears, with a count of 0.
        top->setText(SourceColumn, topCaption(m_mode, action, done, total));
    }
    expandAll();
    // allDone stays true when no row shows a reason, including when there are no records at all.
    setColumnHidden(ReasonColumn, allDone);
}

} // namespace tb::ui
