/*
 * Builds the analysis window for a task. readAnalyzeInput loads the task row into an AnalysisJob,
 * together with a callback that stores confirmed empty folders through the database. AnalyzeForm
 * runs that job on a TAnalyzeThread through PreviewForm's start cycle. The changes tab stays
 * hidden until an analysis completes with changes, and clearResult hides it again before each new
 * run.
 */
#include "ui/preview/AnalyzeForm.h"

#include "base/Translator.h"
#include "engine/steps/SourceRoots.h"
#include "store/Database.h"
#include "ui/pages/ChangesView.h"

#include <QSqlQuery>
#include <QTabWidget>
#include <QTextBrowser>

namespace tb::ui {

namespace {
// Index of the changes tab, which is added after the log tab.
constexpr int kChangesPage = 1;
}

AnalyzeFormInput readAnalyzeInput(Database& db, int taskId)
{
    AnalyzeFormInput in;
    in.taskId = taskId;
    QSqlQuery q;
    RunSQL(db,
           QStringLiteral("SELECT name, SourceData, StoragePaths, NeedStorePath, isEmptyFoldersEnabled, "
                          "DoNotDeleteSyncFiles, PrevSyncSourceFiles, ConfirmedEmptySources FROM Tasks WHERE id=?"),
           &q, {taskId});
    // For a missing row everything but taskId keeps its default and storeConfirmation stays null,
    // so the window offers no confirmation.
    if (!q.next())
        return in;
    in.name = q.value(0).toString();
    in.job.sourceData = q.value(1).toString();
    in.job.storagePaths = q.value(2).toString();
    in.job.storeFullPath = q.value(3).toBool();
    in.job.emptyFolders = q.value(4).toBool();
    in.job.doNotDelete = q.value(5).toBool(); // empty counts as false
    in.job.previousSources = q.value(6).toByteArray();
    in.job.confirmedEmpty = readConfirmedEmptySources(q.value(7));
    in.storeConfirmation = [&db, taskId](const QStringList& folders) {
        storeConfirmedEmptySources(db, taskId, folders);
    };
    return in;
}

AnalyzeForm::AnalyzeForm(AnalyzeFormInput input, QWidget* parent)
    : PreviewForm(input.taskId, parent), m_in(std::move(input))
{
    setObjectName(QStringLiteral("TAnalyzeForm"));
    setWindowTitle(Translate(QStringLiteral("[48]Анализ изменений")) + QStringLiteral(": ") + m_in.name);
    m_pages->addTab(m_log, Translate(QStringLiteral("[1982]Журнал анализа")));
    m_changes = new ChangesView(ChangesView::Mode::Analysis, m_pages);
    m_pages->addTab(m_changes, Translate(QStringLiteral("[191] Просмотр изменений")).trimmed());
    m_pages->setTabVisible(kChangesPage, false);

    setEmptiedConfirmation(m_in.storeConfirmation, m_in.job.confirmedEmpty);
}

void AnalyzeForm::clearResult()
{
    m_changes->clearRecords();
    m_pages->setTabVisible(kChangesPage, false);
    m_pages->setCurrentIndex(0);
}

PreviewThread* AnalyzeForm::createWorker()
{
    AnalysisJob job = m_in.job;
    // Takes the confirmed folders from the form rather than from the input, because confirmEmptied
    // may have extended them since construction.
    job.confirmedEmpty = confirmedEmpty();
    auto* worker = new TAnalyzeThread(job);
    connect(worker, &TAnalyzeThread::finished, this, &AnalyzeForm::analysisFinished);
    return worker;
}

void AnalyzeForm::analysisFinished(const std::shared_ptr<AnalysisOutcome>& outcome)
{
    // Called before any early return, so Start is enabled again even when the outcome is
    // incomplete.
    workerEnded();
    setStatus({});
    showEmptied(outcome->emptiedSources);
    // An incomplete or empty analysis leaves the changes tab hidden and the log in view.
    if (!outcome->completed || outcome->changes.isEmpty())
        return;
    addLine(ScanMessage::Plain, Translate(QStringLiteral("[707]Идет подготовка списка найденных файлов ...")));
    // The last argument is true unless the task's DoNotDeleteSyncFiles flag is set.
    m_changes->setRecords(outcome->changes, outcome->targetFolder, !m_in.job.doNotDelete);
    m_pages->setTabVisible(kChangesPage, true);
    m_pages->setCurrentIndex(kChangesPage);
    QString done = Translate(QStringLiteral("[170]Готово!"));
    // A trailing '!' of the translated text is dropped before the line is logged.
    if (done.endsWith(u'!'))
        done.chop(1);
    addLine(ScanMessage::Plain, done);
}

} // namespace tb::ui
