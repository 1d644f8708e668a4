#include "ui/preview/PreviewThreads.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/BackupType.h"
#include "engine/scan/FtpScanner.h"
#include "engine/steps/Sync.h"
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

std::atomic_int g_alive{0};
// How long the program's end waits for a cancelled worker.
constexpr unsigned long kQuitWaitMs = 10000;

QString translated(const char* text)
{
    return Translate(QString::fromUtf8(text));
}

// The kind of a line of the engine's channels: by its tag.
ScanMessage kindOfLine(const QString& line)
{
    if (line.startsWith(QStringLiteral("Error: ")))
        return ScanMessage::Error;
    if (line.startsWith(QStringLiteral("Warning: ")))
        return ScanMessage::Warning;
    return ScanMessage::Plain;
}

QString filesText(qint64 files)
{
    return translated("[226]Файлов") + QStringLiteral(": ") + formatCount(files);
}

// A size in automatic units and, when not zero, " (" + the bytes + ")".
QString sizeWithBytes(qint64 bytes)
{
    QString text = FormatSize(SizeUnit::Auto, false, 2, bytes);
    if (bytes > 0)
        text += QStringLiteral(" (") + FormatSize(SizeUnit::Bytes, false, 0, bytes) + u')';
    return text;
}

} // namespace

// ---- the worker ----

PreviewThread::PreviewThread() : m_cancelled(std::make_shared<std::atomic_bool>(false))
{
    ++g_alive;
}

PreviewThread::~PreviewThread()
{
    if (m_thread) {
        m_thread->wait(); // it has finished: deletion follows its end
        delete m_thread;
    }
    --g_alive;
}

int PreviewThread::alive()
{
    return g_alive.load();
}

void PreviewThread::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] {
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
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PreviewThread::waitAtQuit);
    m_thread->start(QThread::LowPriority);
}

void PreviewThread::cancel()
{
    m_cancelled->store(true);
}

std::function<bool()> PreviewThread::cancelCheck() const
{
    return [flag = m_cancelled] { return flag->load(); };
}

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
        for (const TStoragePath& storage : ParseStoragePaths(m_job.storagePaths, false))
            if (storage.TypePath == LocalStorage)
                request.skipFolders << addTrailingSeparator(QDir::cleanPath(folderBeforeDateVariables(storage.fullpath)));
    } catch (const ZKError&) {
        // The scan goes on without: a run reports an unreadable list when it copies.
    }

    TMassSourceFile reference;
    if (m_job.referenceType != 0) {
        Database db(m_job.databasePath, QStringLiteral("preview-") + QUuid::createUuid().toString(QUuid::Id128));
        db.connect();
        reference = loadReferenceList(db, m_job.taskId, m_job.referenceType);
    }
    if (!reference.isEmpty())
        request.reference = &reference;
    emit finished(std::make_shared<ScanResult>(scan(request)));
}

ScanResult TScanThread::scan(const ScanRequest& request)
{
    return scanLocal(request);
}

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

void TAnalyzeThread::failed()
{
    auto outcome = std::make_shared<AnalysisOutcome>();
    outcome->cancelled = isCancelled();
    emit finished(outcome);
}

void TAnalyzeThread::run()
{
    auto outcome = std::make_shared<AnalysisOutcome>();
    const auto end = [&] {
        outcome->cancelled = isCancelled();
        emit finished(outcome);
    };
    const auto cancelledLine = [&] {
        say(ScanMessage::Heading, translated("[220]АНАЛИЗ ОТМЕНЕН."));
        end();
    };
    TransferChannel channel;
    channel.log = [this](const QString& line) { say(kindOfLine(line), line); };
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
    const TStoragePath& storage = storages.first();
    if (storage.TypePath == FtpStorage) {
        channel.error(LogText::tr(
            QStringLiteral("[1931]Синхронизация с папкой на FTP-сервере пока не поддерживается: \"%s\"."),
            {GetFTPpath(storage.accessParam, storage.fullpath, true)}));
        return end();
    }
    if (const QString nested = nestedTargetProblem(storage.fullpath, sources); !nested.isEmpty()) {
        say(ScanMessage::Error, QStringLiteral("Error: ") + nested);
        return end();
    }

    // The sources. Only warnings and errors of the scan go to the log; the folders that it had to
    // leave out keep their objects in the target.
    QStringList skipped;
    ScanRequest request;
    request.sourceList = m_job.sourceData;
    request.emptyFolders = m_job.emptyFolders;
    request.storeFullPath = m_job.storeFullPath;
    request.cancelled = cancelCheck();
    request.progress = [this](qint64 entries, qint64 bytes, const QString& folder) {
        emit progress(entries, bytes, folder);
    };
    request.message = [this, &skipped](ScanMessage kind, const QString& text) {
        if (kind != ScanMessage::Warning && kind != ScanMessage::Error)
            return;
        say(kind, text);
        const QString path = skippedPathOfScanLine(QStringLiteral("Warning: ") + text);
        if (!path.isEmpty() && !skipped.contains(path))
            skipped << path;
    };
    const ScanResult scanned = scanLocal(request);
    if (scanned.cancelled || isCancelled())
        return cancelledLine();
    if (scanned.code != ScanCompleted)
        return end(); // the scan has told why
    QString summary = translated("[193]Сканирование завершено.") + u' ' + translated("[195]Исходных данных") + QStringLiteral(": ") +
                      sizeWithBytes(scanned.totalBytes) + QStringLiteral(",  ") +
                      filesText(scanned.count - scanned.folderCount);
    if (scanned.folderCount > 0)
        summary += QStringLiteral(",  ") + translated("[708]Пустых папок") + QStringLiteral(": ") + formatCount(scanned.folderCount);
    say(ScanMessage::Plain, summary);
    for (const TSourceData& item : sources.items) {
        const QString absent = absentVolume(item.fullpath, QString());
        if (absent.isEmpty())
            continue;
        channel.warning(LogText::tr(QStringLiteral("[1750]Диск, который должен быть смонтирован в \"%s\", не подключен."),
                                    {absent}));
        skipped << QDir::cleanPath(item.fullpath);
    }

    // The target: its disk, its share, its scan.
    if (reportAbsentStorage(channel, storage, absentVolume(storage.fullpath, QString()), true))
        return end();
    QStringList connected;
    const std::unique_ptr<SyncTarget> target = makeFolderTarget(channel, storage, connected);
    if (!target->open())
        return end();
    outcome->targetFolder = target->shownPath();
    say(ScanMessage::Plain, formatText(translated("[240]Сканирование конечной папки \"%s\""), {outcome->targetFolder}));
    ScanRequest targetRequest;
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
    const bool missing = targetScan.code == ScanTargetMissing;
    if (missing) {
        say(ScanMessage::Plain, targetScan.message);
    } else if (targetScan.code != ScanCompleted) {
        return end();
    } else {
        say(ScanMessage::Plain, translated("[193]Сканирование завершено.") + u' ' + translated("[225]В конечной папке объем данных") +
                                    QStringLiteral(": ") + sizeWithBytes(targetScan.totalBytes) + QStringLiteral(",  ") +
                                    filesText(targetScan.count - targetScan.folderCount));
    }

    // The source list of the last synchronisation; one that cannot be read is left aside.
    TMassSyncSourceFile previous;
    if (!m_job.previousSources.isEmpty()) {
        try {
            previous = ParseSyncSourceFiles(Decompress(m_job.previousSources));
        } catch (const std::exception& e) {
            channel.warning(LogText::tr(
                QStringLiteral("[1933]Список исходных файлов прошлой синхронизации не читается, файлы сравниваются с конечной папкой: %s"),
                {exceptionText(e)}));
            previous.clear();
        }
    }

    say(ScanMessage::Plain, translated("[374]Анализ изменений") + QStringLiteral(" ..."));
    SyncAnalysisInput input;
    input.sources = &scanned.files;
    input.target = &targetScan.files;
    input.targetMissing = missing;
    input.previous = &previous;
    input.doNotDelete = m_job.doNotDelete;
    input.keepPlaces = targetPlacesOf(sources, m_job.storeFullPath, skipped);
    SyncPlan plan = analyseSync(input);
    targetScan = ScanResult();
    say(ScanMessage::Plain, translated("[376]Анализ изменений завершен."));
    for (const QString& place : std::as_const(plan.keptPlaces)) {
        QString shown = place;
        channel.warning(LogText::tr(
            QStringLiteral("[1932]Часть исходных данных не была просканирована: объекты в \"%s\" из конечной папки не удаляются."),
            {target->shownPath(shown.replace(u'|', u'/'))}));
    }
    for (qsizetype i = 0; i + 1 < plan.clashes.size(); i += 2)
        channel.warning(LogText::tr(
            QStringLiteral("[1934]Файл \"%s\" не синхронизирован: в конечной папке то же место занимает файл \"%s\"."),
            {plan.clashes[i], plan.clashes[i + 1]}));
    if (plan.changes.isEmpty()) {
        say(ScanMessage::Plain, translated("[710]Изменений не найдено."));
    } else {
        // The plan, as a run writes it: each label padded to 23 characters.
        const auto planLine = [this](const char* label, const QString& value) {
            say(ScanMessage::Plain, translated(label).leftJustified(23) + u' ' + value);
        };
        planLine("[700]Файлов для добавления:", QString::number(plan.adds));
        planLine("[669]Файлов для обновления:", QString::number(plan.updates));
        planLine("[429]Файлов для удаления:", m_job.doNotDelete ? u'(' + translated("[245]Отключено") + u')'
                                                                 : QString::number(plan.deletes));
    }

    outcome->completed = true;
    outcome->adds = plan.adds;
    outcome->updates = plan.updates;
    outcome->deletes = plan.deletes;
    outcome->changes = std::move(plan.changes);
    end();
}

} // namespace tb::ui
