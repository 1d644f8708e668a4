#include "engine/steps/TaskSteps.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/StoragePaths.h"
#include "engine/BSThread.h"
#include "engine/StatusChannel.h"
#include "engine/steps/Notify.h"
#include "engine/steps/RunRecords.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/Sync.h"
#include "engine/scan/FtpScanner.h"
#include "codec/KeyValue.h"
#include "codec/SourceData.h"
#include "storage/ftp/TFTP.h"
#include "storage/Drives.h"
#include "storage/Naming.h"
#include "storage/Paths.h"
#include "storage/RemoveTree.h"
#include "storage/SizeText.h"
#include "storage/restore/Verify.h"
#include "storage/transfer/BackupTransfer.h"
#include "store/Database.h"
#include "store/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <memory>

namespace tb {

namespace {

const QString en = QStringLiteral("en");

QString column(TBSThread& run, const char* name)
{
    return run.taskValue(QLatin1String(name)).toString();
}

// A source list of FTP sources (one that cannot be read is left to the scan to report).
bool isFtpSourceList(const QString& sourceData)
{
    try {
        return ReadSourceData(sourceData).SourceData_Type == FtpSources;
    } catch (const ZKError&) {
        return false;
    }
}

// The server an FTP settings record names, for comparing sources and storages.
QString serverOf(const QString& ftpSettings)
{
    return getVal(ftpSettings, QStringLiteral("FTPAddress")).trimmed().toLower() + u':' +
           getVal(ftpSettings, QStringLiteral("FTPport")).trimmed();
}

// A password that went to an FTP server without encryption is told once per run in the run's log:
// every step watches the connections it makes.
void warnOfPlainLogins(RunSteps& steps)
{
    auto warnedLog = std::make_shared<int>(0); // the Log row of the run that was warned
    const auto notice = [warnedLog](TBSThread& run) {
        return [warnedLog, &run](const QString& address) {
            if (*warnedLog == run.state().logId)
                return;
            *warnedLog = run.state().logId;
            run.addLine(phrase(QStringLiteral("Warning: [2310]FTP сервер \"%s\" не предложил шифрование: пароль "
                                              "передан в открытом виде."),
                               {address}));
        };
    };
    for (std::function<StepResult(TBSThread&)>* step :
         {&steps.chooseType, &steps.scan, &steps.prepare, &steps.synchronise, &steps.buildAndCopy}) {
        if (*step)
            *step = [notice, inner = *step](TBSThread& run) {
                const PlainLoginWatch watch(notice(run));
                return inner(run);
            };
    }
}

// The sources of a backup that cannot be taken as they look now, each told with a warning; the
// user's confirmation of emptied folders is used up here.
UnavailableSources checkBackupSources(TBSThread& run, const RunContext& context, const QString& sourceData)
{
    TSourceList sources;
    try {
        sources = ReadSourceData(sourceData);
    } catch (const ZKError&) {
        return {}; // the scan has told
    }
    SourceRootsInput roots;
    roots.sources = &sources;
    roots.listedBelow = listedInFullBackups(run.db(), run.taskId());
    roots.scanSkipped = context.scan.skippedPaths;
    roots.confirmed = readConfirmedEmptySources(run.taskValue(QStringLiteral("ConfirmedEmptySources")));
    UnavailableSources unavailable = unavailableSources(runChannel(run), roots);
    if (!roots.confirmed.isEmpty())
        storeConfirmedEmptySources(run.db(), run.taskId(), {});
    return unavailable;
}

} // namespace

StepResult chooseTypeStep(TBSThread& run, RunContext& context)
{
    TypeTask task;
    task.id = run.taskId();
    task.configuredType = run.taskValue(QStringLiteral("BackupType")).toInt();
    task.quotaFull = run.taskValue(QStringLiteral("QuotaFull"));
    task.quotaSmall = run.taskValue(QStringLiteral("QuotaSmall"));
    task.doArchive = run.taskValue(QStringLiteral("DoArchive")).toBool();
    task.sourceData = column(run, "SourceData");
    context.choice = chooseBackupType(run.db(), task, run.state().start.NeedCreateFull);

    RunState& state = run.state();
    state.configuredType = task.configuredType;
    state.thisType = context.choice.thisType;
    if (!context.choice.failure.isEmpty()) {
        const QString failure = context.choice.failure;
        run.addLine([failure](const QString& lang) -> QString { return QStringLiteral("Error: ") + Translate(failure, lang); });
        return StepResult::Failed;
    }
    if (context.choice.thisType == FullBackup && !context.choice.reason.isEmpty()) {
        const QString reason = context.choice.reason;
        run.addLine([reason](const QString& lang) -> QString {
            return Translate(reason, lang) + u' ' + Translate(QStringLiteral("[248]Будет создана ПОЛНАЯ резервная копия."), lang);
        });
    }
    return StepResult::Done;
}

StepResult scanStep(TBSThread& run, RunContext& context)
{
    const int type = context.choice.thisType;
    const QString typeName = backupTypeName(type);
    run.addLine([typeName](const QString& lang) -> QString {
        return Translate(QStringLiteral("[523]Тип резервной копии"), lang) + QStringLiteral(": ") + Translate(typeName, lang);
    });

    const QString phase = type == FullBackup ? QStringLiteral("[85]Подсчет объема исходных данных")
                          : type == Synchronisation ? QStringLiteral("[194]Сканирование исходных папок")
                                                    : QStringLiteral("[374]Анализ изменений");
    run.addTimeLine();
    run.addLine([phase](const QString& lang) -> QString { return Translate(phase, lang) + QStringLiteral(" ..."); });
    run.setCaption(Translate(phase) + QStringLiteral(" ..."));
    if (type == DifferentialBackup || type == IncrementalBackup)
        run.addLine(phrase(QStringLiteral("[774]Поиск новых и измененных файлов")));

    run.state().namingMoment = QDateTime::currentDateTime();
    if (type != Synchronisation)
        context.backupName = GetFn(column(run, "TemplateNaming"), run.state().namingMoment);

    const QString sourceData = column(run, "SourceData");
    const bool ftpSources = isFtpSourceList(sourceData);
    ScanRequest request;
    request.sourceList = sourceData;
    request.reference = context.choice.reference.isEmpty() ? nullptr : &context.choice.reference;
    request.emptyFolders = run.taskValue(QStringLiteral("isEmptyFoldersEnabled")).toBool();
    request.storeFullPath = run.taskValue(QStringLiteral("NeedStorePath")).toBool();
    request.threadMode = true;
    request.log = [&run](const QString& line) { run.AddTimedLog(line); };
    if (run.englishLog())
        request.logEn = [&run](const QString& line) { run.AddTimedLogEn(line); };
    request.status = [](int line, const QString& text) { SetStatusLine(line, text); };
    request.cancelled = [&run] { return run.checkCancel(); };
    try {
        // A dated storage ("~/Backups/[YYYY]") holds the backups of every year below its fixed part.
        const QString sourceServer = ftpSources ? serverOf(ReadSourceData(sourceData).accessParam) : QString();
        for (const TStoragePath& storage : ParseStoragePaths(column(run, "StoragePaths"), false)) {
            const QString fixed = QDir::cleanPath(folderBeforeDateVariables(storage.fullpath));
            if (!ftpSources && storage.TypePath == LocalStorage)
                request.skipFolders << addTrailingSeparator(fixed);
            else if (ftpSources && storage.TypePath == FtpStorage && serverOf(storage.accessParam) == sourceServer)
                request.skipFolders << addTrailingSlash(fixed.startsWith(u'/') ? fixed : u'/' + fixed);
        }
    } catch (const ZKError&) {
        // A list that cannot be read is reported by the build step, which needs it.
    }
    if (ftpSources) {
        context.ftpSession = std::make_shared<TFTP>();
        context.scan = scanFtp(request, context.ftpSession.get());
        // The download makes its own connection; servers may allow only one per user.
        context.ftpSession.reset();
    } else {
        context.scan = scanLocal(request);
    }
    // The reference list is not needed any more: the scan holds what changed.
    context.choice.reference = TMassSourceFile();
    if (context.scan.cancelled || run.isCancelled())
        return StepResult::Failed;
    if (context.scan.code != ScanCompleted)
        return StepResult::Failed;

    context.unavailableSources.clear();
    if (type != Synchronisation && !ftpSources) {
        try {
            const UnavailableSources unavailable = checkBackupSources(run, context, sourceData);
            if (unavailable.all) {
                run.addLine(phrase(u"Error: " + noSourcesText()));
                return StepResult::Failed;
            }
            context.unavailableSources = unavailable.paths;
            // What lies there is unknown, not gone.
            removeAtOrBelow(context.scan.gone, unavailable.paths);
        } catch (const std::exception& e) {
            const QString message = exceptionText(e);
            run.addLine([message](const QString&) -> QString { return QStringLiteral("Error: ") + message; });
            return StepResult::Failed;
        }
    }

    RunState& state = run.state();
    state.filesCount = int(context.scan.count - context.scan.folderCount);
    state.folderCount = int(context.scan.folderCount);
    state.totalBytes = context.scan.totalBytes;
    state.dataSize = context.scan.totalBytes;

    const QString caption = type == FullBackup ? QStringLiteral("[123]Подсчет завершен.")
                            : type == Synchronisation ? QStringLiteral("[193]Сканирование завершено.")
                                                      : QStringLiteral("[376]Анализ изменений завершен.");
    const QString label = (type == DifferentialBackup || type == IncrementalBackup)
                              ? QStringLiteral("[378]Новых и измененных файлов")
                              : QStringLiteral("[195]Исходных данных");
    const qint64 total = context.scan.totalBytes;
    const qint64 files = context.scan.count - context.scan.folderCount;
    run.setCaption(Translate(caption));
    run.addLine([=](const QString& lang) -> QString {
        const bool english = lang == en;
        return Translate(caption, lang) + u' ' + Translate(label, lang) + QStringLiteral(": ") +
               sizeWithBytes(total, english) +
               QStringLiteral(",  ") + Translate(QStringLiteral("[226]Файлов"), lang) + QStringLiteral(": ") +
               formatCount(files);
    });
    SetStatusLine(4, QString());

    if (state.configuredType == FullBackup && type == FullBackup && unchangedSinceFull(run.db(), context.choice, context.scan)) {
        run.addLine(phrase(QStringLiteral("[197]Исходные данные полностью остались прежними с момента создание последней полной копии.")));
        return StepResult::NothingToBackUp;
    }
    if (type != Synchronisation && context.scan.count == 0) {
        run.addLine(phrase(type == FullBackup ? QStringLiteral("[73]Файлов для резервного копирования не найдено.")
                                              : QStringLiteral("[710]Изменений не найдено.")));
        return StepResult::NothingToBackUp;
    }
    return StepResult::Done;
}

namespace {

// Work folders and half-deleted backups that killed runs or deletions of this task left in its
// folder storages (their own folder, and the folder of a backup name with folders in it). Only
// one run goes on at a time, so none of them is in use. Folders with such names that the task did
// not mark are the user's (or an older version's): they stay, and are named in the log once, not
// in every run: the setting "LeftoversListed<task id>" keeps a digest of the list last named.
void removeLeftovers(TBSThread& run, const RunContext& context)
{
    QStringList unmarked;
    for (qsizetype i = 0; i < context.storages.size(); ++i) {
        const TStoragePath& storage = context.storages[i];
        if (storage.TypePath != LocalStorage || !context.absentMounts.value(i).isEmpty() ||
            isNetworkPath(storage.fullpath))
            continue;
        QStringList folders{QDir::cleanPath(storage.fullpath)};
        const QString nested =
            QDir::cleanPath(QFileInfo(backupFolderPath(storage.fullpath, context.backupName)).path());
        if (!folders.contains(nested))
            folders << nested;
        for (const QString& folder : std::as_const(folders)) {
            const Leftovers found = removeWorkLeftovers(folder, run.taskId());
            for (const QString& path : found.removed)
                run.addLine(phrase(QStringLiteral("[1754]Удалены остатки прерванной операции: \"%s\"."), {path}));
            for (const QString& path : found.failed)
                run.addLine(phrase(QStringLiteral("Warning: [477]Ошибка удаления папки \"%s\"."), {path}));
            for (const QString& path : found.unmarked)
                if (!unmarked.contains(path))
                    unmarked << path;
        }
    }
    Settings settings(run.db());
    const QString key = QStringLiteral("LeftoversListed") + QString::number(run.taskId());
    if (unmarked.isEmpty()) {
        if (settings.contains(key))
            settings.remove(key);
        return;
    }
    unmarked.sort();
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(unmarked.join(u'\n').toUtf8(), QCryptographicHash::Sha1).toHex());
    if (settings.read(key) == digest)
        return;
    for (const QString& path : std::as_const(unmarked))
        run.addLine(phrase(QStringLiteral("[2171]Папка \"%s\" названа как остатки прерванной операции, но создало ее "
                                          "не это задание: она оставлена как есть."),
                           {path}));
    settings.write(key, digest);
}

} // namespace

StepResult prepareStep(TBSThread& run, RunContext& context)
{
    RunState& state = run.state();
    context.rotation = RunContext::Rotation::None;
    context.absentMounts.clear();
    try {
        context.storages = ParseStoragePaths(column(run, "StoragePaths"), true, state.namingMoment.date());
    } catch (const std::exception& e) {
        const QString message = exceptionText(e);
        run.addLine([message](const QString&) -> QString { return QStringLiteral("Error: ") + message; });
        return StepResult::Failed;
    }
    if (context.storages.isEmpty()) {
        run.addLine(phrase(QStringLiteral("Error: [1651]Для задания не указано ни одного места хранения.")));
        return StepResult::Failed;
    }
    // Where each folder storage's disk should be; a storage whose disk is absent is never written.
    for (const TStoragePath& storage : std::as_const(context.storages)) {
        QString absent;
        if (storage.TypePath == LocalStorage)
            absent = absentVolume(storage.fullpath, recordedMountOfStorage(run.db(), run.taskId(), storage.fullpath));
        context.absentMounts << absent;
    }
    removeLeftovers(run, context);

    // Everything that can fail the new backup cheaply is checked before an old one is removed.
    const TransferChannel channel = runChannel(run);
    const TStoragePath& first = context.storages.first();
    const bool firstOnFtp = first.TypePath == FtpStorage;
    if (!firstOnFtp && reportAbsentStorage(channel, first, context.absentMounts.first(), true))
        return StepResult::Failed;
    const bool archive = run.taskValue(QStringLiteral("DoArchive")).toBool();
    if (archive) {
        // Large entries pass through the temporary folder on their way into the archive.
        const QString problem = checkPrivateFolder(run.tempFolder());
        if (!problem.isEmpty()) {
            run.addLine([problem](const QString&) -> QString { return QStringLiteral("Error: ") + problem; });
            return StepResult::Failed;
        }
    }
    auto targetOf = [&](const QString& name) {
        return archive      ? archivePath(first.fullpath, name)
               : firstOnFtp ? ftpBackupFolderPath(first.fullpath, name)
                            : backupFolderPath(first.fullpath, name);
    };
    if (hasDateVariables(column(run, "TemplateNaming"))) {
        // The server is not asked: on FTP a name is taken when a backup of the task holds it. A
        // split archive whose last volume is gone still holds the name with its first one.
        QStringList recorded;
        if (firstOnFtp) {
            try {
                recorded = RecordedLocations(recordsRun(run));
            } catch (const std::exception& e) {
                Trace(QStringLiteral("prepareStep: ") + exceptionText(e) + QStringLiteral(", task_id=") +
                      QString::number(run.taskId()));
            }
        }
        auto taken = [&](const QString& path) {
            return firstOnFtp ? recorded.contains(path)
                              : pathExistsNoFollow(path) ||
                                    (archive && pathExistsNoFollow(archiveVolumePath(path, 2)));
        };
        if (taken(targetOf(context.backupName))) {
            // Two runs within the template's precision: the new backup takes the first free
            // numbered form of the name, in every storage, and the earlier one stays.
            int number = 2;
            while (taken(targetOf(numberedBackupName(context.backupName, number))))
                ++number;
            context.backupName = numberedBackupName(context.backupName, number);
        }
    }
    const QString target = targetOf(context.backupName);
    QVector<int> overQuota;
    try {
        overQuota = FullBackupsOverQuota(recordsRun(run));
    } catch (const std::exception& e) {
        // The new backup is still made; the old ones wait for the next full run.
        const QString message = exceptionText(e);
        run.addLine([message](const QString&) -> QString { return QStringLiteral("Error: ") + message; });
    }
    if (!overQuota.isEmpty() && (!context.unavailableSources.isEmpty() || !context.scan.incompletePaths.isEmpty())) {
        // A backup that lacks some of the sources, or folders it could not list to the end, never
        // takes the place of one that has them.
        run.addLine(phrase(QStringLiteral(
            "[2143]Часть исходных данных недоступна: старые полные копии не удаляются, пока она не вернется.")));
        overQuota.clear();
    }
    bool replacing = false;
    if (firstOnFtp) {
        // The server is not asked here: a backup of the same name that the quota removes goes
        // just before the new one is uploaded, any other one refuses the upload.
        replacing = !overQuota.isEmpty() && LocationsRemovedWith(recordsRun(run), overQuota).contains(target);
    } else if (pathExistsNoFollow(target)) {
        // A fixed name: the backup that holds it may be one the quota removes.
        replacing = !overQuota.isEmpty() && LocationsRemovedWith(recordsRun(run), overQuota).contains(target);
        if (!replacing) {
            run.addLine(phrase(QStringLiteral("Error: [725]Резервная копия \"%s\" уже существует."), {target}));
            return StepResult::Failed;
        }
    }
    if (overQuota.isEmpty())
        return StepResult::Done;

    // Old backups go first only when storage 1 has no room for the new one beside them.
    const qint64 free = firstOnFtp ? -1 : channel.available(first.fullpath);
    if (free >= 0 && free < context.scan.totalBytes) {
        run.addLine(phrase(QStringLiteral("[1752]Места для новой резервной копии рядом со старыми недостаточно: "
                                          "старые полные копии удаляются до ее создания.")));
        RotateFullBackups(run);
        return run.isCancelled() ? StepResult::Failed : StepResult::Done;
    }
    context.rotation = replacing ? RunContext::Rotation::BeforeName : RunContext::Rotation::AfterRecord;
    return StepResult::Done;
}

StepResult buildAndCopyStep(TBSThread& run, RunContext& context)
{
    RunState& state = run.state();
    BackupJob job;
    job.taskId = run.taskId();
    job.backupName = context.backupName;
    job.storages = context.storages;
    job.absentMounts = context.absentMounts;
    if (context.rotation == RunContext::Rotation::BeforeName)
        job.beforeFirstName = [&run] {
            RotateFullBackups(run);
            return !run.isCancelled();
        };
    job.files = &context.scan.files;
    job.totalDataSize = context.scan.totalBytes;
    const QString sourceData = column(run, "SourceData");
    if (isFtpSourceList(sourceData)) {
        job.ftpSources = true;
        job.sourceAccess = ReadSourceData(sourceData).accessParam;
    }
    job.doArchive = run.taskValue(QStringLiteral("DoArchive")).toBool();
    job.archive.compressionLevel = run.taskValue(QStringLiteral("ZIPcompressionLevel")).toInt();
    job.archive.split = run.taskValue(QStringLiteral("ZIPSplit")).toBool();
    job.archive.volumeSizeMB = run.taskValue(QStringLiteral("ZIPVolumeSize")).toLongLong();
    const QVariant method = run.taskValue(QStringLiteral("ZIPEncryptMethod"));
    job.archive.encryptMethod = method.isNull() ? -1 : method.toInt();
    job.archive.scrambledPassword = column(run, "ZIPpassword");
    job.archive.doNotCompressTypes = column(run, "ZIPDoNotCompressTypes");
    job.thisType = context.choice.thisType;
    job.configuredType = state.configuredType;
    const QVariant warning = run.taskValue(QStringLiteral("DiskSpaceWarning"));
    job.diskSpaceWarningMB = warning.isNull() ? -1 : warning.toLongLong();
    job.tempFolder = run.tempFolder();

    BackupFacts facts = runBackupFacts(run);
    facts.type = context.choice.thisType;
    facts.created = state.namingMoment;
    facts.isArchive = job.doArchive;
    facts.deleted = context.scan.gone;
    if (job.doArchive) {
        facts.compressionLevel = zipLevelOf(job.archive.compressionLevel);
        bool encrypted = false;
        try {
            encrypted = !archivePassword(job.archive).isEmpty();
        } catch (const std::exception&) {
            // The build reports a password it cannot read, before it writes anything.
        }
        if (encrypted) {
            facts.zipPassword = job.archive.scrambledPassword;
            facts.zipEncryptMethod = job.archive.encryptMethod;
        }
    }
    job.storageReached = [&run, &context, facts](const StorageReached& reached) mutable {
        facts.dataSize = reached.dataSize;
        facts.filesCount = reached.filesCount;
        facts.archiveSize = reached.archiveSize;
        facts.volumeCount = reached.volumeCount;
        return RecordBackupStorages(run, reached.storedStorages, facts, context.scan.files);
    };

    TBackupTransfer transfer(runChannel(run), job);
    const TransferOutcome outcome = transfer.run();
    state.tempItems += transfer.tempItems();
    state.connectedPaths += transfer.connectedPaths();
    state.inTemp = transfer.inTemp();
    if (transfer.inTemp() && transfer.isArchive())
        state.tempArchive = transfer.archivePath();
    state.storedStorages = transfer.storedStorages();
    state.dataSize = transfer.dataSize();
    if (outcome != TransferOutcome::Done || state.backupId == 0)
        return StepResult::Failed;
    if (!context.scan.skippedPaths.isEmpty()) {
        // The scan's warnings lie far above: the end of the log says again what the backup lacks.
        const QStringList& skipped = context.scan.skippedPaths;
        const qsizetype shown = std::min<qsizetype>(skipped.size(), 10);
        QString list = QStringList(skipped.mid(0, shown)).join(QStringLiteral("; "));
        if (shown < skipped.size())
            list += QStringLiteral("; ... (%1)").arg(skipped.size());
        run.addLine(phrase(
            QStringLiteral("Warning: [2095]В резервную копию не вошло то, что не удалось прочитать: %s"),
            {list}));
    }
    if (context.rotation == RunContext::Rotation::AfterRecord)
        RotateFullBackups(run);
    return StepResult::Done;
}

void releaseStep(TBSThread& run, RunContext& context)
{
    context.ftpSession.reset();
    // Shares are mounted by the system: the run holds no connection of its own to them.
    run.state().connectedPaths.clear();
}

RunSteps makeRunSteps()
{
    auto context = std::make_shared<RunContext>();
    RunSteps steps;
    steps.release = [context](TBSThread& run) { releaseStep(run, *context); };
    steps.chooseType = [context](TBSThread& run) { return chooseTypeStep(run, *context); };
    steps.scan = [context](TBSThread& run) { return scanStep(run, *context); };
    steps.prepare = [context](TBSThread& run) { return prepareStep(run, *context); };
    steps.buildAndCopy = [context](TBSThread& run) {
        const StepResult result = buildAndCopyStep(run, *context);
        // The task's "verify after each run": the new backup is read back in its first storage; a
        // problem found is an "Error: " line, so an error of this run.
        if (result == StepResult::Done && run.taskValue(QStringLiteral("VerifyAfterRun")).toBool())
            verifyRecordedBackup(run.db(), run.state().backupId, runChannel(run), run.tempFolder());
        return result;
    };
    addSyncSteps(steps, context);
    steps.deleteOrphanBackups = [](TBSThread& run, int taskId) { DeleteOrphanBackups(run, taskId); };
    steps.setActionAfterTask = [](TBSThread& run) { setActionAfterTask(run); };
    auto services = std::make_shared<NotifyServices>(programNotifyServices());
    steps.notifyTask = [services](TBSThread& run, const NotifyOutcome& outcome) { notifyTask(run, outcome, *services); };
    steps.notifyGroup = [services](TBSThread& run, const NotifyOutcome& outcome) {
        notifyGroup(run, outcome, *services);
    };
    warnOfPlainLogins(steps);
    return steps;
}

} // namespace tb
