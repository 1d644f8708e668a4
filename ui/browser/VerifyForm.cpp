/*
 * Shows the verification window for one backup at one location. On its first show it reads the
 * backup on a worker thread through startBackupLoad, and only then enables the start button.
 * start() passes a VerifyRequest to JobRunner::startJob and feeds the job's log batches and
 * percent into the log view and the gauge. ended() shows the coloured summary and appends it to
 * the log of the run that made the backup. m_runner holds the single running job; it is cleared
 * when the job finishes, or by JobRunner::leave on close, so the window never waits for a job.
 */
#include "ui/browser/VerifyForm.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "engine/RunLog.h"
#include "engine/StatusChannel.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/LogText.h"
#include "ui/browser/JobRunner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace tb::ui {

bool recordVerification(Database& db, int logId, const QString& line, bool failed)
{
    // A backup without a run log (id zero or less) has nowhere to record to, so nothing is written
    // and false is returned.
    if (logId <= 0)
        return false;
    // The status channel reports that a run with this same log id is in the started state; that
    // run still owns its log row, so nothing is appended.
    if (readStatusLine(statusLine::State) == stateStarted &&
        readStatusLine(statusLine::LogId).toInt() == logId)
        return false;
    // The failed flag becomes the errors status passed with the line; a verification that did not
    // fail passes a null QVariant.
    return appendStoredLogLine(db, logId, line, failed ? QVariant(logStatus::errors) : QVariant());
}

VerifyForm::VerifyForm(BrowserEnvironment environment, int backupId, const QString& location, QWidget* parent)
    : QDialog(parent), m_env(std::move(environment)), m_backupId(backupId), m_location(location)
{
    // The layout runs top to bottom: location row, compare box, log view, result label, then the
    // gauge and the buttons in one row. Start stays disabled until showEvent has loaded the
    // backup.
    setObjectName(QStringLiteral("TVerifyForm"));
    setWindowTitle(QStringLiteral("[1951]Проверка резервной копии"));
    auto* layout = new QVBoxLayout(this);
    auto* where = new QHBoxLayout;
    auto* lblWhere = new QLabel(QStringLiteral("[99]Расположение"), this);
    where->addWidget(lblWhere);
    m_lblLocation = new QLabel(location, this);
    m_lblLocation->setObjectName(QStringLiteral("lblLocation"));
    m_lblLocation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->addWidget(m_lblLocation, 1);
    layout->addLayout(where);
    m_chkCompare = new QCheckBox(
        QStringLiteral("[1964]Сравнить файлы с исходными, если те не изменились с момента создания копии"),
        this);
    m_chkCompare->setObjectName(QStringLiteral("chkCompare"));
    // Kept hidden while loading; the load handler shows it only when the backup is not an archive.
    m_chkCompare->hide();
    layout->addWidget(m_chkCompare);
    m_edLog = new QTextBrowser(this);
    m_edLog->setObjectName(QStringLiteral("edLog"));
    setupLogView(m_edLog, 9);
    layout->addWidget(m_edLog, 1);
    m_lblResult = new QLabel(this);
    m_lblResult->setObjectName(QStringLiteral("lblResult"));
    m_lblResult->setWordWrap(true);
    layout->addWidget(m_lblResult);
    auto* buttons = new QHBoxLayout;
    m_pbGauge = new QProgressBar(this);
    m_pbGauge->setObjectName(QStringLiteral("pbGauge"));
    // A range of 0..0 makes the bar a busy indicator while the backup loads; the load's finished
    // handler switches it to 0..100.
    m_pbGauge->setRange(0, 0);
    buttons->addWidget(m_pbGauge, 1);
    m_btnStart = new QPushButton(QStringLiteral("[1965]Начать проверку"), this);
    m_btnStart->setObjectName(QStringLiteral("btnStart"));
    m_btnStart->setEnabled(false);
    m_btnStop = new QPushButton(QStringLiteral("[324]Прервать"), this);
    m_btnStop->setObjectName(QStringLiteral("btnStop"));
    m_btnStop->setEnabled(false);
    m_btnClose = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton* b : {m_btnStart, m_btnStop, m_btnClose}) {
        // No button becomes the auto-default one, so Enter does not press Start, Stop or Close.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_btnStart, &QPushButton::clicked, this, &VerifyForm::start);
    connect(m_btnStop, &QPushButton::clicked, this, &VerifyForm::stop);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);
    translateWindow(this);
    // The colon is added after translateWindow, so it is not part of the text that gets
    // translated.
    lblWhere->setText(lblWhere->text() + u':');
    // The title is set again, this time through Translate.
    setWindowTitle(Translate(QStringLiteral("[1951]Проверка резервной копии")));
    resize(760, 460);
}

VerifyForm::~VerifyForm()
{
    // A job still running is cancelled; its runner deletes itself once the job returns.
    if (m_runner)
        m_runner->cancel();
}

void VerifyForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The backup is read only on the first show; later shows keep the loaded result.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    JobRunner* loader = startBackupLoad(m_env.databasePath, m_backupId, m_location);
    connect(loader, &JobRunner::finished, this, [this](const QVariant& result) {
        m_pbGauge->setRange(0, 100);
        m_pbGauge->setValue(0);
        // Any result other than a shared BackupContent is the failure message from
        // startBackupLoad; it goes to the log and Start stays disabled.
        if (result.metaType() != QMetaType::fromType<std::shared_ptr<const BackupContent>>()) {
            appendLogLines(m_edLog, {QStringLiteral("Error: ") + result.toString()});
            return;
        }
        m_backup = result.value<std::shared_ptr<const BackupContent>>();
        m_chkCompare->setVisible(!m_backup->info.isArchive);
        m_btnStart->setEnabled(true);
        emit ready();
    });
}

void VerifyForm::start()
{
    // Does nothing before the backup is loaded or while a verification runs, so repeated clicks
    // never start two jobs.
    if (!m_backup || m_runner)
        return;
    VerifyRequest request;
    request.backup = m_backup;
    // The environment may supply the temp folder; without one, defaultTempFolder() is used.
    request.tempFolder = m_env.tempFolder ? m_env.tempFolder() : defaultTempFolder();
    request.compareWithSources = m_chkCompare->isChecked();
    request.ftpStorage = m_env.ftpStorage;
    m_edLog->clear();
    m_lblResult->clear();
    m_runner = JobRunner::startJob<VerifyJob>(request);
    m_btnStart->setEnabled(false);
    m_chkCompare->setEnabled(false);
    m_btnStop->setEnabled(true);
    // The signals are connected right after startJob and before the event loop runs again, so no
    // output of the job is missed.
    connect(m_runner, &JobRunner::lines, this,
            [this](const QStringList& texts) { appendLogLines(m_edLog, texts); });
    connect(m_runner, &JobRunner::percent, m_pbGauge, &QProgressBar::setValue);
    connect(m_runner, &JobRunner::finished, this, [this](const QVariant& result) {
        // Cleared before ended(), so isRunning() is already false when verified() is emitted.
        m_runner = nullptr;
        ended(result.value<VerifyResult>());
    });
}

void VerifyForm::ended(const VerifyResult& result)
{
    m_btnStart->setEnabled(true);
    m_chkCompare->setEnabled(true);
    m_btnStop->setEnabled(false);
    // A cancelled verification leaves the gauge where it stopped; every other outcome fills it to
    // 100.
    if (result.outcome != VerifyResult::Outcome::Cancelled)
        m_pbGauge->setValue(100);
    const bool failed = result.outcome == VerifyResult::Outcome::Damaged;
    const QString summary = result.summary.text(false);
    m_lblResult->setText(summary);
    QPalette palette = m_lblResult->palette();
    // Red for Damaged, green for Sound, and dark blue for any other outcome, such as Cancelled.
    palette.setColor(QPalette::WindowText, failed ? QColor(Qt::red)
                                           : result.outcome == VerifyResult::Outcome::Sound
                                               ? QColor(0, 128, 0)
                                               : QColor(0, 0, 150));
    m_lblResult->setPalette(palette);
    // A cancelled verification is not recorded, and neither is one for a backup without a run log.
    // The write uses a fresh connection with a unique name.
    if (result.outcome != VerifyResult::Outcome::Cancelled && m_backup->info.logId > 0) {
        try {
            Database db(m_env.databasePath,
                        QStringLiteral("verify-") + QUuid::createUuid().toString(QUuid::Id128));
            db.connect();
            // The return value is not checked: when the run is still going, nothing is written and
            // the window shows no sign of it.
            recordVerification(db, m_backup->info.logId,
                               failed ? QStringLiteral("Error: ") + summary : summary, failed);
        } catch (const std::exception& e) {
            // A database failure is only traced; the result shown in the window stays as it is.
            Trace(QStringLiteral("VerifyForm: log_id=") + QString::number(m_backup->info.logId) +
                  QStringLiteral(", ") + exceptionText(e));
        }
    }
    emit verified(result);
}

void VerifyForm::stop()
{
    if (m_runner)
        m_runner->cancel();
}

void VerifyForm::closeEvent(QCloseEvent* event)
{
    // A job in progress is stopped; it ends on its own thread without the window waiting.
    JobRunner::leave(m_runner, this);
    QDialog::closeEvent(event);
}

VerifyForm* openVerifyForm(DataModule& dm, int backupId, const QString& location, QWidget* parent)
{
    // The form deletes itself on close, so the returned pointer must not be kept past that.
    auto* form = new VerifyForm(programBrowserEnvironment(dm), backupId, location, parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

} // namespace tb::ui
