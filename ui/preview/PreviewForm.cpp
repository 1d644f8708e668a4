/*
 * Base dialog of the preview windows. It lays out an emptied-folders bar, the command buttons, a
 * tab widget whose pages the subclass adds, and a status line. start clears earlier output, asks
 * the subclass for a worker through createWorker, and wires the worker's messages and progress
 * here. The subclass calls workerEnded when its worker finishes, as AnalyzeForm does, which
 * enables Start again. m_worker marks work in progress, and Start, confirmation and Escape all
 * check it; closing cancels and detaches the worker rather than waiting for it.
 */
#include "ui/preview/PreviewForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "storage/SizeText.h"
#include "ui/Help.h"
#include "ui/LogText.h"
#include "ui/preview/PreviewThreads.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tb::ui {

PreviewForm::PreviewForm(int taskId, QWidget* parent) : QDialog(parent), m_taskId(taskId)
{
    auto* layout = new QVBoxLayout(this);
    m_top = new QVBoxLayout;
    layout->addLayout(m_top);

    m_emptiedBar = new QWidget(this);
    m_emptiedBar->setObjectName(QStringLiteral("pnlEmptied"));
    auto* bar = new QHBoxLayout(m_emptiedBar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_lblEmptied = new QLabel(m_emptiedBar);
    m_lblEmptied->setObjectName(QStringLiteral("lblEmptied"));
    m_lblEmptied->setTextFormat(Qt::PlainText);
    m_lblEmptied->setWordWrap(true);
    m_btnConfirmEmpty = new QPushButton(Translate(QStringLiteral("[2144]Папки очищены намеренно")), m_emptiedBar);
    m_btnConfirmEmpty->setObjectName(QStringLiteral("btnConfirmEmpty"));
    // Not auto-default, so focusing the button does not make it the one Enter presses.
    m_btnConfirmEmpty->setAutoDefault(false);
    bar->addWidget(m_lblEmptied, 1);
    bar->addWidget(m_btnConfirmEmpty);
    m_top->addWidget(m_emptiedBar);
    m_emptiedBar->hide();
    connect(m_btnConfirmEmpty, &QPushButton::clicked, this, &PreviewForm::confirmEmptied);

    auto* commands = new QHBoxLayout;
    const auto button = [this, commands](const char* name, const char* text) {
        auto* b = new QPushButton(Translate(text), this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        commands->addWidget(b);
        return b;
    };
    m_btnStart = button("btnStart", "[60]Старт");
    m_btnStop = button("btnStop", "[62]Стоп");
    commands->addStretch();
    m_btnRun = button("btnRun", "[776]Выполнить задание");
    m_btnClose = button("btnClose", "[50]Закрыть");
    layout->addLayout(commands);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pgPages"));
    m_log = new QTextBrowser(m_pages);
    m_log->setObjectName(QStringLiteral("reLog"));
    setupLogView(m_log, 10);
    layout->addWidget(m_pages, 1);

    auto* status = new QHBoxLayout;
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setTextFormat(Qt::PlainText);
    m_lblStatus->setMinimumWidth(100);
    // An Ignored horizontal policy stops long folder paths in the status from widening the window.
    m_lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_pbProgress = new QProgressBar(this);
    m_pbProgress->setObjectName(QStringLiteral("pbProgress"));
    m_pbProgress->setMaximumWidth(220);
    m_pbProgress->hide();
    status->addWidget(m_lblStatus, 1);
    status->addWidget(m_pbProgress);
    layout->addLayout(status);

    connect(m_btnStart, &QPushButton::clicked, this, &PreviewForm::start);
    connect(m_btnStop, &QPushButton::clicked, this, &PreviewForm::stop);
    connect(m_btnClose, &QPushButton::clicked, this, &PreviewForm::close);
    // Closes first, then emits. With WA_DeleteOnClose the deletion is deferred, so the form still
    // exists while the signal is delivered.
    connect(m_btnRun, &QPushButton::clicked, this, [this] {
        close();
        emit runRequested(m_taskId);
    });
    setRunning(false);
}

PreviewForm::~PreviewForm()
{
    // A worker still running when the form is destroyed is only cancelled.
    if (m_worker)
        m_worker->cancel();
}

void PreviewForm::start()
{
    // Only one worker at a time; Start while one runs does nothing.
    if (m_worker)
        return;
    m_log->clear();
    setStatus({});
    m_emptied.clear();
    m_emptiedBar->hide();
    clearResult();
    PreviewThread* worker = createWorker();
    // A null worker leaves the form idle, with its output already cleared.
    if (!worker)
        return;
    m_worker = worker;
    connect(worker, &PreviewThread::message, this, [this](int kind, const QString& text) {
        addLine(ScanMessage(kind), text);
    });
    connect(worker, &PreviewThread::progress, this, &PreviewForm::showProgress);
    setRunning(true);
    worker->start();
}

void PreviewForm::setEmptiedConfirmation(std::function<void(const QStringList&)> store, QStringList confirmed)
{
    m_storeConfirmation = std::move(store);
    m_confirmedEmpty = std::move(confirmed);
}

void PreviewForm::showEmptied(const QStringList& folders)
{
    m_emptied = folders;
    // The list is kept even when the bar stays hidden. Without a store callback it is never shown,
    // and confirmEmptied refuses as well.
    if (m_emptied.isEmpty() || !m_storeConfirmation)
        return;
    m_lblEmptied->setText(formatText(Translate(QStringLiteral("[2147]Пустые исходные папки: %s")),
                                     {m_emptied.join(QStringLiteral(", "))}));
    m_emptiedBar->show();
}

void PreviewForm::confirmEmptied()
{
    // Confirmation is refused while a worker runs or when there is nothing to confirm.
    if (m_worker || m_emptied.isEmpty() || !m_storeConfirmation)
        return;
    // Merges the new folders into the already confirmed ones without duplicates. Example:
    // confirmed [A] and emptied [A, B] store [A, B].
    QStringList confirmed = m_confirmedEmpty;
    for (const QString& folder : std::as_const(m_emptied))
        if (!confirmed.contains(folder))
            confirmed << folder;
    // If the store throws, the error is logged and both the confirmed list and the current result
    // stay as they were; no new run starts.
    try {
        m_storeConfirmation(confirmed);
    } catch (const std::exception& e) {
        addLine(ScanMessage::Error, QStringLiteral("Error: ") + exceptionText(e));
        return;
    }
    m_confirmedEmpty = confirmed;
    // start clears the log, so the notice is added afterwards and becomes the first line of the
    // new run.
    start();
    addLine(ScanMessage::Plain, Translate(QStringLiteral(
        "[2145]Очистка подтверждена: следующий запуск задания возьмет эти папки такими, какие они есть. Работа "
        "повторяется с учетом подтверждения.")));
}

void PreviewForm::stop()
{
    if (m_worker)
        m_worker->cancel();
}

void PreviewForm::workerEnded()
{
    m_worker = nullptr;
    setRunning(false);
}

void PreviewForm::setRunning(bool running)
{
    m_btnStart->setEnabled(!running);
    m_btnStop->setEnabled(running);
}

// Escape while working only stops the worker, and a second Escape closes. stopOwnWork can absorb
// the key in the same way for a subclass. When the close comes from closeEvent, m_closing skips
// both checks.
void PreviewForm::reject()
{
    if (!m_closing) {
        if (m_worker) {
            stop();
            return;
        }
        if (stopOwnWork())
            return;
    }
    QDialog::reject();
}

void PreviewForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The work starts on the first show only.
    if (!m_started) {
        m_started = true;
        start();
    }
}

void PreviewForm::closeEvent(QCloseEvent* event)
{
    // The worker ends on its own and frees itself: nothing waits for it here.
    if (m_worker) {
        m_worker->cancel();
        // Disconnected so that late messages or a finished signal do not reach a closing or
        // deleted form.
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker = nullptr;
    }
    stopOwnWork();
    m_closing = true; // the dialog's own close ends in reject()
    QDialog::closeEvent(event);
    m_closing = false;
}

void PreviewForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        openHelp(this, QStringLiteral("CreateNewTask"));
        return;
    }
    QDialog::keyPressEvent(event);
}

void PreviewForm::addLine(ScanMessage kind, const QString& text)
{
    QTextCharFormat format;
    if (kind == ScanMessage::Warning)
        format.setForeground(QColor(0, 0, 150));
    else if (kind == ScanMessage::Error)
        format.setForeground(QColor(Qt::red));
    else
        format.setForeground(m_log->palette().text());
    format.setFontWeight(kind == ScanMessage::Heading ? QFont::Bold : QFont::Normal);
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    QStringList lines = logTextLines(text);
    // Empty text still adds one empty line.
    if (lines.isEmpty())
        lines << QString();
    for (const QString& line : std::as_const(lines)) {
        // A new block is inserted only after existing content, so the log does not start with a
        // blank line.
        if (!m_log->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(line, format);
    }
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void PreviewForm::setStatus(const QString& text)
{
    m_lblStatus->setText(text);
    m_lblStatus->setToolTip(text);
}

void PreviewForm::showProgress(qint64 entries, qint64 bytes, const QString& folder)
{
    // Example: "Files: n,  Data size: s    folder", with the size scaled to a suitable unit with
    // two decimals.
    setStatus(Translate(QStringLiteral("[226]Файлов")) + QStringLiteral(": ") + formatCount(entries) +
              QStringLiteral(",  ") + Translate(QStringLiteral("[95]Объем данных")) + QStringLiteral(": ") +
              FormatSize(SizeUnit::Auto, false, 2, bytes) + QStringLiteral("    ") + folder);
}

} // namespace tb::ui
