#pragma once

#include "engine/RunQueue.h"

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;
class QToolButton;
class QTreeWidget;

namespace tb {
class Database;
}

namespace tb::ui {

// The queue window (`TQueueForm`): the run in progress and the waiting requests of the run
// queue, with deleting and reordering of the requests. It reads the shared queue and status
// blocks itself, so it shows every change wherever it was made.
class QueueForm : public QDialog {
    Q_OBJECT
public:
    // `runningTaskId` answers which task runs now (0: none).
    QueueForm(Database& db, std::function<int()> runningTaskId, QWidget* parent = nullptr);

    // The bottom label: the shutdown notice, or the hint where the progress is shown.
    void setBeforeShutdown(bool beforeShutdown);

    // The refresh timer's tick: refills the list when the queue or the running task changed.
    void RefreshQueueTimerTimer();

    void btnDelClick();
    void bToolUpClick();
    void bToolDownClick();

    QTreeWidget* list() const { return m_lvQueue; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void updateButtons();
    // Index among the requests of the one selected request row; -1 when not exactly one is.
    int selectedRequest() const;
    int selectedTaskId() const;
    // Changes the queue in one step under the block's lock and shows the result.
    void editQueue(const std::function<bool(TMassQueue&)>& change);

    Database& m_db;
    std::function<int()> m_runningTaskId;
    QTimer m_refreshTimer;
    QLabel* m_lblTitle = nullptr;
    QLabel* m_lblCount = nullptr;
    QLabel* m_lblBottom = nullptr;
    QTreeWidget* m_lvQueue = nullptr;
    QToolButton* m_btnDel = nullptr;
    QToolButton* m_bToolUp = nullptr;
    QToolButton* m_bToolDown = nullptr;

    bool m_refreshed = false; // the first refresh always happens
    QString m_shownQueue;
    int m_shownRunning = 0;
    bool m_running = false; // the list begins with the run in progress
    int m_queueCount = 0;
};

} // namespace tb::ui
