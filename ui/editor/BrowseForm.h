#pragma once

#include "codec/SourceData.h"

#include <QAtomicInteger>
#include <QDialog>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb::ui {

// Whether a folder has contents worth an expand button: any entry when files are shown, else a
// sub-folder. Runs on the expand-button thread; may take long on a slow network mount.
using FolderContentsProbe = std::function<bool(const QString& folder, bool withFiles)>;
bool folderHasContents(const QString& folder, bool withFiles);

// The expandability test of the chooser's folder rows (`TRefreshExpandButtonsThread`). It owns
// copies of the paths to look into, never the window's rows, and reports each folder that has
// contents by the queued signal `openable`. One object serves a window for its whole life: rows
// read later are queued behind the ones being tested. `cancel` makes it end after the folder it
// is looking into; it then deletes itself, so a window can close without waiting for a folder
// that hangs.
class TRefreshExpandButtonsThread : public QThread {
    Q_OBJECT
public:
    struct Job {
        quint64 rowKey = 0;
        QString path;
    };
    TRefreshExpandButtonsThread(bool withFiles, FolderContentsProbe probe);
    ~TRefreshExpandButtonsThread() override;

    void add(const QVector<Job>& jobs);
    // Stops the test without waiting; the object deletes itself once its thread has ended.
    void cancel();
    // Jobs queued or being looked into (0: the test is idle).
    int pending() const;

signals:
    void openable(quint64 rowKey);

protected:
    void run() override;

private:
    const bool m_withFiles;
    const FolderContentsProbe m_probe;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QVector<Job> m_jobs;
    int m_busy = 0;
    bool m_cancelled = false;
};

// What the opener asks of the chooser.
struct BrowseParams {
    QString topFolder;      // "": the drives (home folder first); else the contents of this folder
    bool showFiles = true;  // false: folders only
    bool tickMode = true;   // check boxes; false: one focused row is the choice
    bool manualPath = true; // the panel for a path typed by hand
    QString startPath;      // opened and focused at start (may be empty)
    QString manualText;     // the manual field's text at start (empty: the example shows as placeholder)
    QString title;          // the text above the tree
    FolderContentsProbe probe; // test seam; folderHasContents when empty
};

// The local file chooser (`TBrowseForm`): drives or one folder's contents as a tree read one
// folder at a time when opened, with check boxes (tick mode) or one choice, and a path typed by
// hand.
class TBrowseForm : public QDialog {
    Q_OBJECT
public:
    explicit TBrowseForm(const BrowseParams& params, QWidget* parent = nullptr);
    ~TBrowseForm() override;

    // Results read after OK.
    bool manualUsed() const { return m_manualObject.has_value(); }
    std::optional<TSourceData> manualObject() const { return m_manualObject; }
    TMassSourceData tickedObjects() const; // tick mode: the ticked rows in tree order
    std::optional<TSourceData> focusedObject() const;

    QTreeWidget* tree() const { return m_vtTree; }
    QTreeWidgetItem* findRow(const QString& fullPath) const;
    static TSourceData rowObject(const QTreeWidgetItem* row);
    static bool isOpenable(const QTreeWidgetItem* row);
    // The last warning shown (tests read it while dialogs are suppressed).
    QString lastMessage() const { return m_lastMessage; }
    // Folders still waiting for the expandability test.
    int pendingTests() const;
    // The running expandability test (nullptr once the window has closed).
    QThread* contentsTestThread() const { return m_thread; }

    void btnOKClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const TSourceData& object, bool openable, bool drive);
    void addDriveRows();
    // Reads a folder into `parent` (nullptr: the top level) and starts its contents test.
    void readFolder(QTreeWidgetItem* parent, const QString& folder);
    void startContentsTest(QTreeWidgetItem* parent);
    void collectUntested(QTreeWidgetItem* row, QVector<TRefreshExpandButtonsThread::Job>& jobs);
    void setOpenable(QTreeWidgetItem* row, bool openable);
    void openStartPath(const QString& path);

    void vtTreeExpanded(QTreeWidgetItem* row);
    void vtTreeItemChanged(QTreeWidgetItem* row, int column);
    void vtTreeDoubleClicked(QTreeWidgetItem* row, int column);
    void rowOpenable(quint64 rowKey);
    void chkManualToggled(bool checked);
    void updateCount();
    void warn(const QString& text, QWidget* focus);
    void stopContentsTest();

    BrowseParams m_params;
    QLabel* m_lblTitle = nullptr;
    QTreeWidget* m_vtTree = nullptr;
    QLabel* m_lblCount = nullptr;
    QWidget* m_pnlManual = nullptr;
    QCheckBox* m_chkManual = nullptr;
    QLineEdit* m_edPathManual = nullptr;
    QLabel* m_lblHint = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QTimer m_countTimer;

    TRefreshExpandButtonsThread* m_thread = nullptr; // deletes itself after cancel()
    QHash<quint64, QTreeWidgetItem*> m_rows;
    quint64 m_nextKey = 1;
    bool m_changingTicks = false;
    std::optional<TSourceData> m_manualObject;
    QString m_lastMessage;
};

// The example of a path that the empty manual field shows as its placeholder.
QString manualPathSample();

// Opens the chooser over the drives with files and check boxes; the ticked objects (folders type
// 1, files type 2, with isHidden), the object typed by hand, or nothing when cancelled.
std::optional<TMassSourceData> chooseLocalObjects(QWidget* parent, const QString& caption, const QString& hint);

} // namespace tb::ui
