/*
 * Runs the scan and analysis workers off the interface thread. PreviewThread owns one QThread,
 * created by start(), which calls the subclass's run(); an exception that escapes is turned into
 * an error line and a call to failed(), so the window still gets its finished signal. When the
 * thread finishes, the worker deletes itself through deleteLater. Cancelling only sets a shared
 * atomic flag, which the engine polls through cancelCheck(). TScanThread scans the sources and
 * checks them for emptied folders, while TAnalyzeThread scans the sources, then the target, and
 * plans the synchronisation; every one of its return paths ends in end().
 */
#include "ui/preview/PreviewThreads.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/BackupType.h"
#include "engine/scan/FtpScanner.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/Sync.h"
#include "engine/steps/SyncFtpTarget.h"
#include "engine/steps/SyncTarget.h"
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/transfer/BackupTransfer.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QUuid>

namespace tb::ui {

namespace {

// Counts PreviewThread objects from construction to destruction; alive() only reads it, from any
// thread.
std::atomic_int g_alive{0};
// How long the program's end waits for a cancelled worker.
constexpr unsigned long kQuitWaitMs = 10000;

// Translate takes a QString, while the literals here are narrow UTF-8 strings, so they are
// converted first.
QString translated(const char* text)
{
    return Translate(QString::fromUtf8(text));
}

// The kind of a line of the engine's channels: by its tag.
ScanMessage kindOfLine(const QString& line)
{
    // The match is case-sensitive and includes the trailing space: "Warning: low space" is a
    // Warning, while "warning: x" or "Warning:x" is Plain.
    if (line.startsWith(QStringLiteral("Error: ")))
        return ScanMessage::Error;
    if (line.startsWith(QStringLiteral("Warning: ")))
        return ScanMessage::Warning;
    return ScanMessage::Plain;
}

} // namespace

// ---- the worker ----

PreviewThread::PreviewThread() : m_cancelled(std::make_shared<std::atomic_bool>(false))
{
    // Counted from construction, so a worker that is built but never started still counts until it
    // is deleted.
    ++g_alive;
}

// Runs after deleteLater, which follows the thread's finished signal, so wait() returns at once; a
// worker that was never started has no thread to wait for.
PreviewThread::~PreviewThread()
{
    if (m_thread) {
        m_thread->wait(); // it has finished: deletion follows its end
        delete m_thread;
    }
    // Decremented after the thread is gone, so alive() never drops below the number of threads
    // still running.
    --g_alive;
}

int PreviewThread::alive()
{
    return g_alive.load();
}

// A second call does nothing: each worker runs at most one thread.
void PreviewThread::start()
{
    if (m_thread)
        return;
    // The lambda captures this. That is sound only because the object is deleted after the thread
    // finishes (see the deleteLater connection below).
    m_thread = QThread::create([this] {
        // Only std::exception is caught, and failed() is called after the error line, so the
        // window sees the message before the empty result.
        try {
            run();
        } catch (const std::exception& e) {
            // A failure ends the work with its message; it never leaves the thread.
            Trace(QStringLiteral("PreviewThread: ") + exceptionText(e));
            say(ScanMessage::Error, exceptionText(e));
            failed();
        }
    });
    m_thread->setObjectName(QStringLiteral("preview"));
    // The worker lives in the thread that created it, so the deletion is queued there and runs
    // after run() has fully returned.
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    // Without an application object there is no aboutToQuit to hook, and quitting does not wait.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PreviewThread::waitAtQuit);
    // LowPriority keeps the walk of large trees from competing with the interface thread.
    m_thread->start(QThread::LowPriority);
}

// Does not wait. The work stops only when the engine next calls the cancel test.
void PreviewThread::cancel()
{
    m_cancelled->store(true);
}

// The lambda holds its own shared_ptr to the flag, so a copy kept by the engine stays valid even
// after the worker is deleted.
std::function<bool()> PreviewThread::cancelCheck() const
{
    return [flag = m_cancelled] { return flag->load(); };
}

// Cancels first so that the wait can end early; after 10 s, quitting goes on even if run() has not
// returned.
void PreviewThread::waitAtQuit()
{
    cancel();
    if (m_thread)
        m_thread->wait(kQuitWaitMs);
}

// ---- the scan ----

TScanThread::TScanThread(ScanJob job) : m_job(std::move(job)) {}

void TScanThread::run()
{
    // The callbacks run on the worker thread and only emit signals, so the window receives them
    // queued.
    ScanRequest request;
    request.sourceList = m_job.sourceData;
    request.emptyFolders = m_job.emptyFolders;
    request.storeFullPath = m_job.storeFullPath;
    request.message = [this](ScanMessage kind, const QString& text) { say(kind, text); };
    request.progress = [this](qint64 entries, qint64 bytes, const QString& folder) {
        emit progress(entries, bytes, folder);
    };
    request.cancelled = cancelCheck();
    // As a run does: the task's own folder storages (up to their date variables) are no sources.
    try {
        // Only local folder storages are excluded. Each path is cut before its date variables,
        // cleaned and given a trailing separator, so that prefix tests on folders match whole
        // folder names.
        for (const TStoragePath& storage : ParseStoragePaths(m_job.storagePaths, false))
            if (storage.TypePath == LocalStorage)
                request.skipFolders << addTrailingSeparator(QDir::cleanPath(folderBeforeDateVariables(storage.fullpath)));
    } catch (const ZKError&) {
        // The scan goes on without: a run reports an unreadable list when it copies.
    }

    TMassSourceFile reference;
    // Type 0 opens no database. Otherwise the worker uses a Database of its own, labelled with a
    // fresh UUID so that no two workers share the label.
    if (m_job.referenceType != 0) {
        Database db(m_job.databasePath, QStringLiteral("preview-") + QUuid::createUuid().toString(QUuid::Id128));
        db.connect();
        reference = loadReferenceList(db, m_job.taskId, m_job.referenceType);
    }
    // An empty reference list is not passed on. The pointer to the local list stays valid because
    // scan() returns before run() does.
    if (!reference.isEmpty())
        request.reference = &reference;
    ScanResult result = scan(request);
    // The source check is skipped when either the result or the flag says cancelled.
    if (!result.cancelled && !isCancelled())
        checkSources(result);
    // Emitted on every path that reaches here. The shared_ptr carries the result, which can be
    // large, through the queued signal.
    emit finished(std::make_shared<ScanResult>(std::move(result)));
}

void TScanThread::checkSources(const ScanResult& result)
{
    // The check needs both a task and a database, and FTP sources are not checked. If
    // ReadSourceData throws here, failed() delivers a substitute result, because finished has not
    // yet been emitted.
    if (m_job.taskId == 0 || m_job.databasePath.isEmpty())
        return;
    const TSourceList sources = ReadSourceData(m_job.sourceData);
    if (sources.SourceData_Type == FtpSources)
        return;
    Database db(m_job.databasePath, QStringLiteral("preview-") + QUuid::createUuid().toString(QUuid::Id128));
    db.connect();
    TransferChannel channel;
    // Empty lines are dropped, and the others are classed by their tag.
    channel.log = [this](const QString& line) {
        if (!line.isEmpty())
            say(kindOfLine(line), line);
    };
    SourceRootsInput roots;
    roots.sources = &sources;
    roots.listedBelow = listedInFullBackups(db, m_job.taskId);
    roots.scanSkipped = result.skippedPaths;
    roots.confirmed = m_job.confirmedEmpty;
    const UnavailableSources unavailable = unavailableSources(channel, roots);
    // Emitted before run() emits finished, so the window can offer the confirmation before it
    // handles the result.
    if (!unavailable.emptied.isEmpty())
        emit emptied(unavailable.emptied);
}

// The default scanner is the local one; TFTPScanThread replaces it.
ScanResult TScanThread::scan(const ScanRequest& request)
{
    return scanLocal(request);
}

// The substitute result carries ScanNothingReachable, and its cancelled flag is taken from the
// worker's flag.
void TScanThread::failed()
{
    auto result = std::make_shared<ScanResult>();
    result->code = ScanNothingReachable;
    result->cancelled = isCancelled();
    emit finished(result);
}

ScanResult TFTPScanThread::scan(const ScanRequest& request)
{
    return scanFtp(request);
}

// ---- the analysis ----

TAnalyzeThread::TAnalyzeThread(AnalysisJob job) : m_job(std::move(job)) {}

// A default outcome has completed false, so the window treats it as an analysis that did not reach
// its end.
void TAnalyzeThread::failed()
{
    auto outcome = std::make_shared<AnalysisOutcome>();
    outcome->cancelled = isCancelled();
    emit finished(outcome);
}

// The outcome is filled step by step and is sent only through end().
void TAnalyzeThread::run()
{
    auto outcome = std::make_shared<AnalysisOutcome>();
    // Captures the outcome by reference and reads the cancel flag at the moment of ending, not at
    // the start.
    const auto end = [&] {
        outcome->cancelled = isCancelled();
        emit finished(outcome);
    };
    // Used only when a scan returns cancelled: a heading line, then the usual end.
    const auto cancelledLine = [&] {
        say(ScanMessage::Heading, translated("[220]АНАЛИЗ ОТМЕНЕН."));
        end();
    };
    // The engine's lines as the window shows them: time-only lines belong to the run log alone.
    TransferChannel channel;
    channel.log = [this](const QString& line) {
        if (!line.isEmpty())
            say(kindOfLine(line), line);
    };
    // The engine's own steps (target open, planning) poll the same flag as the scans.
    channel.cancelled = cancelCheck();

    say(ScanMessage::Heading, translated("[194]Сканирование исходных папок") + QStringLiteral(" ..."));
    const TSourceList sources = ReadSourceData(m_job.sourceData);
    // What a run refuses before it scans.
    if (sources.SourceData_Type == FtpSources) {
        channel.error(LogText::tr(QStringLiteral("[671]Программа не поддерживает обновление c FTP-серверов.")));
        return end();
    }
    const TMassStoragePaths storages = ParseStoragePaths(m_job.storagePaths, true);
    if (storages.isEmpty()) {
        channel.error(LogText::tr(QStringLiteral("[1651]Для задания не указано ни одного места хранения.")));
        return end();
    }
    // Only the first storage is analysed, as the target.
    const TStoragePath& storage = storages.first();
    const bool onServer = storage.TypePath == FtpStorage;
    // An FTP target skips the nested-folder test; a non-empty text means the target lies where the
    // run would refuse it.
    if (const QString nested = onServer ? QString() : nestedTargetProblem(storage.fullpath, sources);
        !nested.isEmpty()) {
        say(ScanMessage::Error, QStringLiteral("Error: ") + nested);
        return end();
    }

    // The sources. Only warnings and errors of the scan go to the log; the folders that it had to
    // leave out keep their objects in the target.
    ScanRequest request;
    request.sourceList = m_job.sourceData;
    request.emptyFolders = m_job.emptyFolders;
    request.storeFullPath = m_job.storeFullPath;
    request.cancelled = cancelCheck();
    request.progress = [this](qint64 entries, qint64 bytes, const QString& folder) {
        emit progress(entries, bytes, folder);
    };
    request.message = [this](ScanMessage kind, const QString& text) {
        if (kind == ScanMessage::Warning || kind == ScanMessage::Error)
            say(kind, text);
    };
    const ScanResult scanned = scanLocal(request);
    if (scanned.cancelled || isCancelled())
        return cancelledLine();
    // Any code other than ScanCompleted ends without completed being set.
    if (scanned.code != ScanCompleted)
        return end(); // the scan has told why
    // The file count is count minus folderCount: for example 120 entries with 20 empty folders
    // give 100 files. The empty-folder part is added only when there are some.
    QString summary = translated("[193]Сканирование завершено.") + u' ' + translated("[195]Исходных данных") +
                      QStringLiteral(": ") + sizeWithBytes(scanned.totalBytes) + QStringLiteral(",  ") +
                      filesText(scanned.count - scanned.folderCount);
    if (scanned.folderCount > 0)
        summary += QStringLiteral(",  ") + translated("[708]Пустых папок") + QStringLiteral(": ") + formatCount(scanned.folderCount);
    say(ScanMessage::Plain, summary);
    // Sources that cannot be taken as they look now keep their objects in the target, as in a run.
    const TMassSyncSourceFile previous = readRememberedSources(channel, m_job.previousSources);
    SourceRootsInput roots;
    roots.sources = &sources;
    roots.listedBelow = listedBelowIn(previous);
    roots.scanSkipped = scanned.skippedPaths;
    roots.confirmed = m_job.confirmedEmpty;
    // Unlike the scan window's check, the roots are judged for synchronisation, against the
    // remembered list instead of the full backups.
    roots.synchronisation = true;
    const UnavailableSources unavailable = unavailableSources(channel, roots);
    // Set before the all-unavailable test, so the window learns of emptied folders even when the
    // analysis stops here.
    outcome->emptiedSources = unavailable.emptied;
    if (unavailable.all) {
        channel.error(LogText::tr(noSourcesText()));
        return end();
    }
    const QStringList skipped = scanned.skippedPaths + unavailable.paths;

    // The target: its disk and share, or its server; then its scan, as a run makes it.
    QStringList connected;
    std::unique_ptr<SyncTarget> target;
    if (onServer) {
        target = makeFtpTarget(channel, storage);
    } else {
        // A true return means the storage's volume is absent and already reported.
        if (reportAbsentStorage(channel, storage, absentVolume(storage.fullpath, QString()), true))
            return end();
        target = makeFolderTarget(channel, storage, connected);
    }
    if (!target->open())
        return end();
    outcome->targetFolder = target->shownPath();
    say(ScanMessage::Plain, formatText(translated("[240]Сканирование конечной папки \"%s\""), {outcome->targetFolder}));
    ScanRequest targetRequest;
    // The target is always scanned with its empty folders, whatever the task's setting.
    targetRequest.emptyFolders = true;
    targetRequest.cancelled = cancelCheck();
    targetRequest.progress = request.progress;
    targetRequest.message = [this](ScanMessage kind, const QString& text) {
        if (kind == ScanMessage::Warning || kind == ScanMessage::Error)
            say(kind, text);
    };
    ScanResult targetScan = target->scan(targetRequest);
    if (targetScan.cancelled || isCancelled())
        return cancelledLine();
    // A missing target is not an error: planning goes on with targetMissing set. Other codes that
    // are not ScanCompleted end here.
    const bool missing = targetScan.code == ScanTargetMissing;
    if (missing)
        say(ScanMessage::Plain, targetScan.message);
    else if (targetScan.code != ScanCompleted)
        return end();

    SyncAnalysisInput input;
    input.sources = &scanned.files;
    input.target = &targetScan.files;
    input.targetMissing = missing;
    input.previous = &previous;
    input.doNotDelete = m_job.doNotDelete;
    // Without kept times on the target, objects can be compared by size only.
    input.sizeOnly = !target->keepsTimes();
    input.keepPlaces = targetPlacesOf(sources, m_job.storeFullPath, skipped);
    SyncPlan plan = planSync(channel, *target, targetScan, input);
    // Releases the target listing once the plan has been made.
    targetScan = ScanResult();
    target->finish(-1);

    // Only this path sets completed, and only after every check and both scans have passed.
    outcome->completed = true;
    outcome->adds = plan.adds;
    outcome->updates = plan.updates;
    outcome->deletes = plan.deletes;
    outcome->changes = std::move(plan.changes);
    end();
}

} // namespace tb::ui
