#include "engine/steps/TaskSteps.h"

#include "app/Translator.h"
#include "engine/BSThread.h"
#include "engine/StatusChannel.h"
#include "codec/StoragePaths.h"
#include "storage/Naming.h"
#include "storage/SizeText.h"
#include "storage/records/BackupRecord.h"
#include "storage/records/Rotation.h"
#include "storage/transfer/BackupTransfer.h"

#include <QDir>

#include <QSqlRecord>

namespace tb {

namespace {

const QString en = QStringLiteral("en");

QString column(TBSThread& run, const char* name)
{
    return run.taskValue(QLatin1String(name)).toString();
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
    if (sourceData.contains(QStringLiteral("SourceData_Type=2"))) {
        run.addLine(phrase(QStringLiteral("Error: ") + QStringLiteral("[1053]Источники на FTP-серверах пока не поддерживаются.")));
        return StepResult::Failed;
    }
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
        for (const TStoragePath& storage :
             ParseStoragePaths(column(run, "StoragePaths"), true, run.state().namingMoment.date()))
            if (storage.TypePath == LocalStorage)
                request.skipFolders << QDir::cleanPath(storage.fullpath) + u'/';
    } catch (const ZKError&) {
        // A list that cannot be read is reported by the build step, which needs it.
    }
    context.scan = scanLocal(request);
    // The reference list is not needed any more: the scan holds what changed.
    context.choice.reference = TMassSourceFile();
    if (context.scan.cancelled || run.isCancelled())
        return StepResult::Failed;
    if (context.scan.code != ScanCompleted)
        return StepResult::Failed;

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
        QString size = FormatSize(SizeUnit::Auto, english, 2, total);
        if (total > 0)
            size += QStringLiteral(" (") + FormatSize(SizeUnit::Bytes, english, 0, total) + u')';
        return Translate(caption, lang) + u' ' + Translate(label, lang) + QStringLiteral(": ") + size +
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

StepResult prepareStep(TBSThread& run, RunContext&)
{
    RotateFullBackups(run);
    return run.isCancelled() ? StepResult::Failed : StepResult::Done;
}

namespace {

TransferChannel runChannel(TBSThread& run)
{
    TransferChannel channel;
    channel.log = [&run](const QString& line) { run.AddTimedLog(line); };
    if (run.englishLog())
        channel.logEn = [&run](const QString& line) { run.AddTimedLogEn(line); };
    channel.status = [](int line, const QString& text) { SetStatusLine(line, text); };
    channel.cancelled = [&run] { return run.checkCancel(); };
    channel.shuttingDown = [] { return GetGlobalValue(QStringLiteral("isShuttingDown")) == u"1"; };
    return channel;
}

} // namespace

StepResult buildAndCopyStep(TBSThread& run, RunContext& context)
{
    RunState& state = run.state();
    BackupJob job;
    job.backupName = context.backupName;
    job.storages = ParseStoragePaths(column(run, "StoragePaths"), true, state.namingMoment.date());
    job.files = &context.scan.files;
    job.totalDataSize = context.scan.totalBytes;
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
    if (job.doArchive) {
        facts.compressionLevel = zipLevelOf(job.archive.compressionLevel);
        if (job.archive.encryptMethod >= 0 && !job.archive.scrambledPassword.isEmpty()) {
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
    state.storedStorages = transfer.storedStorages();
    state.dataSize = transfer.dataSize();
    if (outcome == TransferOutcome::Done && state.backupId != 0)
        return StepResult::Done;
    return StepResult::Failed;
}

RunSteps makeRunSteps()
{
    auto context = std::make_shared<RunContext>();
    RunSteps steps;
    steps.chooseType = [context](TBSThread& run) { return chooseTypeStep(run, *context); };
    steps.scan = [context](TBSThread& run) { return scanStep(run, *context); };
    steps.prepare = [context](TBSThread& run) { return prepareStep(run, *context); };
    steps.buildAndCopy = [context](TBSThread& run) { return buildAndCopyStep(run, *context); };
    steps.deleteOrphanBackups = [](TBSThread& run, int taskId) { DeleteOrphanBackups(run, taskId); };
    return steps;
}

} // namespace tb
