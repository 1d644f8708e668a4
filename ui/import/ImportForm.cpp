/*
 * Runs the import of an older database in a modal dialog. start asks for a file through
 * chooseFile, and importFile opens it through openReader. importFile then hands the reader to
 * importOldData with a log hook that writes into the read-only log box. Both functions are set in
 * the constructor and may be replaced before start runs. The count of imported tasks adds up over
 * every import in the dialog's life, and openImportForm returns it after the dialog closes.
 */
#include "ui/import/ImportForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/LogText.h"
#include "ui/import/ImportData.h"
#include "ui/startup/Startup.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tb::ui {

QString oldDatabasePassword(DataModule& dm)
{
    // A stored setting wins; the literal is used only when none is stored.
    return dm.settings().read(QLatin1String(oldDatabasePasswordSetting), QStringLiteral("qorvintale"));
}

TImportForm::TImportForm(DataModule& dm, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("TImportForm"));
    auto* layout = new QVBoxLayout(this);
    m_log = new QTextEdit(this);
    m_log->setObjectName(QStringLiteral("mmLog"));
    m_log->setReadOnly(true);
    layout->addWidget(m_log, 1);
    auto* buttons = new QHBoxLayout;
    m_btnStart = new QPushButton(QStringLiteral("[651]Начать импорт"), this);
    m_btnStart->setObjectName(QStringLiteral("btnStart"));
    m_btnClose = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(m_btnStart);
    buttons->addStretch();
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[650]Импорт заданий из Tarvel Backup 2.2")));
    resize(700, 480);

    // The default chooser is a file dialog filtered to *.tid files; an empty path means the user
    // cancelled, and start then does nothing.
    chooseFile = [](QWidget* p) {
        return QFileDialog::getOpenFileName(
            p, Translate(QStringLiteral("[620]Импорт заданий. Укажите файл TarvelBackup.tid версии Tarvel Backup 2.2")),
            QString(), QStringLiteral("Settings (*.tid)"));
    };
    // The default opener calls open() before returning the reader, so a file that lacks a needed
    // table throws here and lands in importFile's catch.
    openReader = [this](const QString& path) -> std::unique_ptr<OldDataReader> {
        auto reader = std::make_unique<MdbToolsReader>(path, oldDatabasePassword(m_dm));
        reader->open();
        return reader;
    };
    connect(m_btnStart, &QPushButton::clicked, this, &TImportForm::start);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TImportForm::start()
{
    const QString path = chooseFile ? chooseFile(this) : QString();
    if (!path.isEmpty())
        importFile(path);
}

void TImportForm::addLine(const QString& line)
{
    appendLogLines(m_log, {line});
}

int TImportForm::importFile(const QString& path)
{
    // Both buttons stay disabled until the import returns, whether it succeeds or throws, so the
    // dialog cannot be closed mid-import.
    m_btnStart->setEnabled(false);
    m_btnClose->setEnabled(false);
    int imported = 0;
    try {
        std::unique_ptr<OldDataReader> reader = openReader(path);
        ImportHooks hooks;
        // One logged text may hold several lines; each one becomes its own log line.
        hooks.log = [this](const QString& line) {
            for (const QString& part : line.split(u'\n'))
                addLine(part);
        };
        imported = importOldData(m_dm.db(), *reader, hooks);
    } catch (const std::exception& e) {
        addLine(QStringLiteral("Error: Import (1). Probably, Tarvel Backup 2.2 is running. Please close 2.2 version "
                               "(exit from System Tray)"));
        addLine(exceptionText(e));
    }
    m_imported += imported;
    m_btnStart->setEnabled(true);
    m_btnClose->setEnabled(true);
    return imported;
}

int openImportForm(DataModule& dm, QWidget* parent)
{
    TImportForm form(dm, parent);
    form.exec();
    return form.imported();
}

} // namespace tb::ui
