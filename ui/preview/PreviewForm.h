#pragma once

#include "engine/scan/Scanner.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QVBoxLayout;

namespace tb::ui {

class PreviewThread;

// What the scan and analysis windows share: the commands Start, Stop, "Run task" and Close, the
// work log on the first page, a status line with the progress of the work, and the rules of the
// worker: it starts when the window is first shown; one at a time; Escape stops it (or closes the
// window when none runs); closing the window cancels it and closes at once.
class PreviewForm : public QDialog {
    Q_OBJECT
public:
    ~PreviewForm() override;

    int taskId() const { return m_taskId; }
    // The worker while it runs, else null.
    PreviewThread* worker() const { return m_worker; }
    bool isRunning() const { return m_worker != nullptr; }
    // Starts the work (the Start command) unless it runs.
    void start();
    // Asks the worker to stop (the Stop command).
    void stop();

    // Escape: stops what runs, else closes.
    void reject() override;

signals:
    // "Run task": the window has closed; the main window runs the task.
    void runRequested(int taskId);

protected:
    PreviewForm(int taskId, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // The worker for a new start, or null (after telling the log why); its own signals are
    // connected by the subclass, which ends with workerEnded().
    virtual PreviewThread* createWorker() = 0;
    // Before a start: the result of the last one goes.
    virtual void clearResult() = 0;
    // Escape while no worker runs: true when it stopped something of the window's own.
    virtual bool stopOwnWork() { return false; }
    // The worker has reported its end.
    void workerEnded();
    // Enables the commands for a state (running or not).
    virtual void setRunning(bool running);

    // Source folders found suddenly empty are named above the commands with a button by which the
    // user confirms that they were emptied on purpose: `store` keeps the confirmation for the
    // task's next run (throws on failure), and the work is repeated with it. `confirmed`: what the
    // task holds already. Without a `store` nothing is offered.
    void setEmptiedConfirmation(std::function<void(const QStringList& folders)> store, QStringList confirmed);
    const QStringList& confirmedEmpty() const { return m_confirmedEmpty; }
    // The worker found these emptied folders (not confirmed): offer the confirmation.
    void showEmptied(const QStringList& folders);

    // Appends one message (several lines when it holds line breaks) in the colour of its kind.
    void addLine(ScanMessage kind, const QString& text);
    void setStatus(const QString& text);

    QVBoxLayout* m_top = nullptr; // above the commands: what the subclass adds
    QTabWidget* m_pages = nullptr;
    QTextBrowser* m_log = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnRun = nullptr;
    QPushButton* m_btnClose = nullptr;
    QLabel* m_lblStatus = nullptr;
    QProgressBar* m_pbProgress = nullptr;

private:
    void showProgress(qint64 entries, qint64 bytes, const QString& folder);
    void confirmEmptied();

    QWidget* m_emptiedBar = nullptr;
    QLabel* m_lblEmptied = nullptr;
    QPushButton* m_btnConfirmEmpty = nullptr;
    QStringList m_emptied;
    QStringList m_confirmedEmpty;
    std::function<void(const QStringList&)> m_storeConfirmation;

    int m_taskId = 0;
    bool m_started = false;
    bool m_closing = false;
    QPointer<PreviewThread> m_worker;
};

} // namespace tb::ui
