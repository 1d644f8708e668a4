/*
 * Runs the backups page's check, search and removal commands, and keeps what the last check found
 * with the page for the later commands. checkTaskBackups stores its outcome in a LastCheck child
 * of the page and marks rows as results arrive. locateTaskBackups and removeMissingBackups act
 * only when that stored check belongs to the task the page now shows. Each of them brings the
 * stored outcome up to date first, and reloadChecked then rebuilds the list and marks it from that
 * outcome.
 */
#include "ui/search/CheckBackups.h"

#include "base/Translator.h"
#include "storage/ftp/TFTP.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/editor/SelectFolderForm.h"
#ifdef TB_WITH_FTP_BROWSER
#include "ui/ftp/FtpBrowseForm.h"
#endif
#include "ui/pages/BackupsPage.h"
#include "ui/search/SearchBackupForm.h"
#include "ui/startup/Startup.h"

#include <QSqlQuery>

#include <QApplication>
#include <QProgressDialog>
#include <QTreeWidget>

namespace tb::ui {

namespace {

// What the last check of the page found, kept with the page until its list is read again.
class LastCheck : public QObject {
public:
    // Found again by this object name and owned by the page as its Qt parent, so it is deleted
    // with the page; taskId stays -1 until a check has run.
    explicit LastCheck(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("lastBackupCheck")); }
    int taskId = -1;
    CheckOutcome outcome;
};

LastCheck* lastCheckOf(BackupsPage& page)
{
    // Only a direct child with the fixed name counts: the first call for a page creates it, and
    // later calls return that same object.
    auto* last = page.findChild<LastCheck*>(QStringLiteral("lastBackupCheck"), Qt::FindDirectChildrenOnly);
    return last ? last : new LastCheck(&page);
}

QTreeWidgetItem* rowOf(QTreeWidget* list, int backupId, const QString& location)
{
    // The iterator walks every item, child rows included, and the first row matching both the id
    // and the location wins; null means no such row is shown.
    for (QTreeWidgetItemIterator it(list); *it; ++it)
        if ((*it)->data(0, BackupsPage::IdRole).toInt() == backupId &&
            (*it)->data(0, BackupsPage::LocationRole).toString() == location)
            return *it;
    return nullptr;
}

void markRow(QTreeWidget* list, const CheckedLocation& l)
{
    QTreeWidgetItem* row = rowOf(list, l.backupId, l.entry.fullpath);
    if (!row)
        return;
    // Anything but found, undecided included, is painted red, gets its parent expanded and is
    // scrolled into view.
    const bool found = l.result == LocationFound;
    // A found row takes the list's own colour again (the list is disabled while the check runs, so
    // its palette's current colour would be the disabled grey).
    row->setData(BackupsPage::PathColumn, Qt::ForegroundRole, found ? QVariant() : QVariant(QColor(Qt::red)));
    // The hint of an archive that lacks a volume names the first one missing.
    QString hint = l.entry.fullpath;
    if (!found && !l.missingVolume.isEmpty())
        hint += u'\n' + formatText(Translate(QStringLiteral("[154]Файл \"%s\" не найден.")), {l.missingVolume});
    row->setToolTip(BackupsPage::PathColumn, hint);
    if (!found) {
        if (row->parent())
            row->parent()->setExpanded(true);
        list->scrollToItem(row);
    }
}

// Reads the page's list again and marks its rows as the last check left them.
void reloadChecked(BackupsPage& page, const LastCheck& last)
{
    // The outcome is copied before load runs, and each kept location is marked on the rows load
    // has just filled; a location whose row is no longer listed is skipped by markRow.
    const CheckOutcome kept = last.outcome;
    page.load(last.taskId);
    for (const CheckedLocation& l : kept.locations)
        markRow(page.list(), l);
    page.showCheckResult(kept.allFound(), kept.missing() > 0);
}

// Whether backup `backupId` still lists `location` among its storages.
bool locationListed(Database& db, int backupId, const QString& location)
{
    QSqlQuery q;
    // A missing row, as after its last entry left, counts as not listed.
    RunSQL(db, QStringLiteral("SELECT StoragePaths FROM Backups WHERE id=?"), &q, {backupId});
    if (!q.next())
        return false;
    for (const TStoragePath& entry : ParseStoragePaths(q.value(0).toString(), false))
        if (entry.fullpath == location)
            return true;
    return false;
}

#ifdef TB_WITH_FTP_BROWSER
// Browses folders only, starting from the current entry's settings and path when they are set;
// cancelling, or accepting with nothing chosen, gives no folder. The result is typed FTP and
// carries the settings record picked in the browser.
std::optional<TStoragePath> chooseFtpFolder(Database& db, QWidget* parent, const TStoragePath& current)
{
    FtpBrowseParams params;
    if (!current.accessParam.isEmpty())
        params.givenSettings = current.accessParam;
    params.knownSettings = KnownFtpSettings::Storages;
    params.database = &db;
    if (!current.fullpath.isEmpty())
        params.startFolder = current.fullpath;
    params.showFiles = false;
    params.tickMode = false;
    params.choiceRequired = true;
    params.title = Translate(QStringLiteral("[372]Укажите настройки для доступа к FTP серверу и нажмите "
                                            "\"Соединиться\". Затем выберите папку."));
    TFTPBrowseForm form(params, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    const std::optional<TSourceData> chosen = form.selectedObject();
    if (!chosen)
        return std::nullopt;
    TStoragePath folder;
    folder.fullpath = chosen->fullpath;
    folder.TypePath = FtpStorage;
    folder.accessParam = form.settingsRecord();
    return folder;
}
#endif

} // namespace

void checkTaskBackups(DataModule& dm, BackupsPage& page, QWidget* parent)
{
    const int taskId = page.taskId();
    if (taskId < 0)
        return;
    LastCheck* last = lastCheckOf(page);
    {
        // The window waits behind a panel whose cancel button is heard between two locations.
        QProgressDialog wait(Translate(QStringLiteral("[752]Идет проверка наличия резервных копий на диске...")),
                             Translate(QStringLiteral("[13]Отмена")), 0, 0, parent);
        wait.setObjectName(QStringLiteral("pnlCheckWait"));
        wait.setWindowModality(Qt::WindowModal);
        wait.setMinimumDuration(0);
        wait.show();
        page.setEnabled(false);
        // The panel, the FTP object and the disabled state last only for this block, so all are
        // over before any result is shown.
        TFTP ftp;
        last->taskId = taskId;
        // The stored task and outcome are replaced even when the check is cancelled. The first
        // callback runs pending events so the panel repaints and a click on its cancel button is
        // seen; the second marks each row as its result arrives.
        last->outcome = checkBackupLocations(
            dm.db(), taskId, page.deletionServices, ftp,
            [&wait] {
                QApplication::processEvents();
                return wait.wasCanceled();
            },
            [&page](const CheckedLocation& l) { markRow(page.list(), l); });
        page.setEnabled(true);
    }
    const bool allFound = last->outcome.allFound();
    page.showCheckResult(allFound, last->outcome.missing() > 0);
    // The message needs every location found and a check that ran to its end; a missing task row
    // leaves the name in it empty.
    if (allFound && !last->outcome.cancelled) {
        QString taskName;
        QSqlQuery q;
        RunSQL(dm.db(), QStringLiteral("SELECT name FROM Tasks WHERE id=?"), &q, {taskId});
        if (q.next())
            taskName = q.value(0).toString();
        showMessage(parent, u' ' + Translate(QStringLiteral("[170]Готово!")),
                    formatText(Translate(QStringLiteral("[753]Проверка резервных копий для задания \"%s\" успешно "
                                                        "завершена.%sВсе резервные копии на диске доступны.")),
                               {taskName, QStringLiteral("\n\n")}),
                    MessageIcon::Information);
    }
}

void locateTaskBackups(DataModule& dm, BackupsPage& page, QWidget* parent)
{
    LastCheck* last = lastCheckOf(page);
    if (last->taskId != page.taskId())
        return;
    TSearchBackupForm::Services services;
    services.shares = page.deletionServices;
    // Each chooser gets the search folder chosen so far. The FTP chooser exists only in builds
    // with the FTP browser; without it, the window's FTP menu item does nothing.
    services.chooseLocal = [&dm](QWidget* p, const TStoragePath& current) {
        return chooseStorageFolder(p, dm.settings(), current);
    };
#ifdef TB_WITH_FTP_BROWSER
    services.chooseFtp = [&dm](QWidget* p, const TStoragePath& current) { return chooseFtpFolder(dm.db(), p, current); };
#endif
    TSearchBackupForm form(searchItemsOf(last->outcome), services, parent);
    if (form.exec() != QDialog::Accepted)
        return;
    applySearchResult(dm.db(), last->taskId, form.items());
    // What was found counts as found from now on; the rest stays for another search.
    for (const SearchItem& item : form.items())
        for (CheckedLocation& l : last->outcome.locations)
            if (item.found && l.backupId == item.backupId && l.entry.fullpath == item.oldLocation) {
                // The location takes its new entry, so the reload finds its row by the new path
                // and a later search lists only the locations still missing.
                l.entry = item.newEntry;
                l.result = LocationFound;
            }
    reloadChecked(page, *last);
}

void removeMissingBackups(DataModule& dm, BackupsPage& page, QWidget* parent)
{
    LastCheck* last = lastCheckOf(page);
    const int missing = last->outcome.missing();
    if (last->taskId != page.taskId() || missing == 0)
        return;
    if (!askYesNo(parent, u' ' + Translate(QStringLiteral("[47]Удаление")),
                  formatText(Translate(QStringLiteral("[1966]Удалить из списка недоступные места хранения резервных "
                                                      "копий (%d)? Файлы на дисках и FTP-серверах не "
                                                      "затрагиваются.")),
                             {QString::number(missing)}),
                  true))
        return;
    const RemovalOutcome removed = removeMissingLocations(dm.db(), last->outcome);
    // What was removed is no longer listed; what could not be removed stays missing.
    last->outcome.locations.removeIf([&](const CheckedLocation& l) {
        // What left is read back from the records: a location whose removal failed is still
        // listed, so it stays missing in the outcome and red after the reload.
        return l.result == LocationMissing && !locationListed(dm.db(), l.backupId, l.entry.fullpath);
    });
    reloadChecked(page, *last);
    emit page.backupsDeleted(last->taskId);
    if (!removed.errors.isEmpty())
        showMessage(parent, u' ' + Translate(QStringLiteral("[571]Ошибка")), removed.errors.join(u'\n'),
                    MessageIcon::Error);
}

} // namespace tb::ui
