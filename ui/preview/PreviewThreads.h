#pragma once

// The workers of the scan and analysis windows. Each runs one scan or analysis on a thread of its
// own and reports to its window only through queued signals; it never touches a window. A window
// that closes while its worker runs calls cancel() and goes: the worker lives on until its work
// has returned and then deletes itself, so closing never waits. When the program quits, workers
// still running are cancelled and waited for.

#include "codec/SourceFile.h"
#include "engine/scan/Scanner.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace tb::ui {

class PreviewThread : public QObject {
    Q_OBJECT
public:
    ~PreviewThread() override;

    // Starts the work on its thread, at a priority below the interface's.
    void start();
    // Asks the work to stop at its next check; returns at once.
    void cancel();
    bool isCancelled() const { return m_cancelled->load(); }
    // Workers alive in the whole program (started and not yet deleted).
    static int alive();

signals:
    // A line for the window's log; `kind` is a ScanMessage.
    void message(int kind, const QString& text);
    // Entries and bytes found so far and the folder being walked.
    void progress(qint64 entries, qint64 bytes, const QString& folder);

protected:
    PreviewThread();
    // The work, on the worker's thread. An exception ends it with its text as an error line and
    // then failed().
    virtual void run() = 0;
    virtual void failed() = 0;
    // The cancel test for the engine's scanners.
    std::function<bool()> cancelCheck() const;
    void say(ScanMessage kind, const QString& text) { emit message(int(kind), text); }

private:
    void waitAtQuit();

    std::shared_ptr<std::atomic_bool> m_cancelled;
    QThread* m_thread = nullptr;
};

// What the scan window asks for: the task's sources, in full or only what changed since the files
// of its backups.
struct ScanJob {
    QString sourceData;   // `SourceData`
    QString storagePaths; // `StoragePaths`: folder storages inside the sources are not scanned
    bool storeFullPath = false;
    bool emptyFolders = false;
    // A changes scan: the reference list of a run of type `referenceType` (1 full, 2 differential,
    // 3 incremental) of task `taskId`, read from the database at `databasePath` on the worker's
    // own connection; 0 scans everything.
    int referenceType = 0;
    int taskId = 0;
    QString databasePath;
    // `ConfirmedEmptySources`: emptied folders taken as they are. Local sources are checked as a
    // run checks them when the task and its database are given.
    QStringList confirmedEmpty;
};

// The scan of local and network sources (`TScanThread`).
class TScanThread : public PreviewThread {
    Q_OBJECT
public:
    explicit TScanThread(ScanJob job);

signals:
    // Source folders found empty or missing while the task's full backups hold objects below
    // them, not confirmed; sent before finished().
    void emptied(const QStringList& folders);
    // The scan has ended: its result (cancelled when stopped), never null.
    void finished(std::shared_ptr<tb::ScanResult> result);

protected:
    void run() override;
    void failed() override;
    // The scan itself, with everything of the request set but the source list's own scanner.
    virtual ScanResult scan(const ScanRequest& request);

private:
    void checkSources(const ScanResult& result);

    ScanJob m_job;
};

// The scan of sources on an FTP server (`TFTPScanThread`): the same job through the engine's FTP
// scan, on a connection of its own that the cancel test interrupts while it waits for the server.
class TFTPScanThread : public TScanThread {
    Q_OBJECT
public:
    using TScanThread::TScanThread;

protected:
    ScanResult scan(const ScanRequest& request) override;
};

// What the analysis window asks for: the synchronisation of a task, planned but not done.
struct AnalysisJob {
    QString sourceData;
    QString storagePaths;          // the first storage is the target
    QByteArray previousSources;    // `PrevSyncSourceFiles` as stored (compressed), may be empty
    bool doNotDelete = false;      // `DoNotDeleteSyncFiles`
    bool storeFullPath = false;
    bool emptyFolders = false;
    QStringList confirmedEmpty;    // `ConfirmedEmptySources`: emptied folders taken as they are
};

struct AnalysisOutcome {
    bool completed = false;  // the analysis reached its end (not stopped, nothing refused)
    bool cancelled = false;
    TMassSourceFile changes; // adds and updates, then deletions (Synchronisation plan)
    QString targetFolder;    // as the messages show it
    int adds = 0;
    int updates = 0;
    int deletes = 0;
    // Source folders found empty or missing while the remembered list knows objects below them,
    // not confirmed yet: nothing of them is deleted unless the user confirms.
    QStringList emptiedSources;
};

// The synchronisation analysis (`TAnalyzeThread`): the scan of the sources, the scan of the target
// and the decision for every object, exactly as a run makes it, without changing anything.
class TAnalyzeThread : public PreviewThread {
    Q_OBJECT
public:
    explicit TAnalyzeThread(AnalysisJob job);

signals:
    void finished(std::shared_ptr<tb::ui::AnalysisOutcome> outcome);

protected:
    void run() override;
    void failed() override;

private:
    AnalysisJob m_job;
};

} // namespace tb::ui
