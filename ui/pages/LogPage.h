#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSqlQuery;
class QStackedWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb {
class DataModule;
class Database;
}

namespace tb::ui {

class ChangesView;

// The log page: the runs of a task or group on the left, the selected run's log text (and the
// changes of a synchronisation run) on the right. The run in progress is followed through the run
// status block.
class LogPage : public QWidget {
    Q_OBJECT
public:
    enum Column { StartColumn = 0, TypeColumn };
    enum Role { IdRole = Qt::UserRole, BackupIdRole, TypeRole, StatusRole, StartRole };

    // `dm` gives the main thread's connection when the page reads or writes (it may be attached
    // after the page is made).
    explicit LogPage(DataModule& dm, QWidget* parent = nullptr);

    // Reads the runs of task or group `id`.
    void load(int id, bool isGroup);
    void clear();
    // Reads the list again, keeping the selected run.
    void reload();
    int taskId() const { return m_id; }

    // Selects the run of `logId`; false when it is not listed.
    bool selectRun(int logId);
    // The same, reading the list again first when the run is not listed yet (a run that has just
    // ended); false when the task has no such run.
    bool showRun(int logId);
    // Shows the synchronisation result of run `logId` in the changes view (selecting that run).
    void showSynchResult(int logId);

    // One poll of the run status block (its lines): follows the run of this page's task or group,
    // its row and lines while it goes on, and its final state from its `Log` row once it has ended.
    void pollRunStatus(const QStringList& status);

    // Writes the texts of the selected runs (the focused one when none is selected) in list order
    // into `fileName`, separated by an empty line, a line of 92 "=" and an empty line; ".txt" is
    // added when the name does not end with it. True when written; a failure is shown.
    bool saveRuns(QString fileName);
    // Deletes the selected runs after the question; the running task's log is refused.
    void deleteRuns();

    QTreeWidget* list() const { return m_vtRuns; }
    QTextBrowser* textView() const { return m_edLog; }
    ChangesView* changesView() const { return m_changes; }
    QTabWidget* textTabs() const { return m_tabs; }
    // The text shown instead of the log view (no runs, no run selected); empty when the view shows.
    QString placeholderText() const;

signals:
    void showBackup(int backupId);

private:
    void currentRunChanged();
    void showRunText(QTreeWidgetItem* item, bool refresh);
    void updateEnabling();
    void askSave();
    QList<QTreeWidgetItem*> chosenRuns() const;
    QString runText(QTreeWidgetItem* item) const;
    QTreeWidgetItem* findRun(int logId) const;
    void setRow(QTreeWidgetItem* item, const QDateTime& start, int type, int status, int backupId);
    // From a row of a query on the run columns.
    void setRow(QTreeWidgetItem* item, const QSqlQuery& run);
    // A new row for run `logId`, in start order.
    QTreeWidgetItem* addRun(int logId, const QDateTime& start);
    // The row of run `logId` as its `Log` row of this task or group holds it (added when missing);
    // false when there is no such `Log` row.
    bool readRun(int logId);
    // The row and text of the run in progress from the status block.
    void followRun(const QStringList& status, int logId, bool started);
    bool isRunning() const;

    DataModule& m_dm;
    int m_id = -1;
    bool m_isGroup = false;
    QHash<int, QString> m_liveTexts; // texts of the run in progress, by Log id
    int m_shownLogId = 0;
    QStringList m_shownLines; // the stored lines of the run shown
    qsizetype m_shownCount = 0; // the lines the view shows for them

    QTreeWidget* m_vtRuns = nullptr;
    QPushButton* m_btnToBackup = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_lblEmpty = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTextBrowser* m_edLog = nullptr;
    ChangesView* m_changes = nullptr;
};

} // namespace tb::ui
