/*
 * Builds three small dialogs used by the backup browser (a list of failed objects with their
 * reasons, a folder's size and file count, and a ZIP password question) and opens a file written
 * from a backup with the desktop's programs. Each dialog is built with its captions as raw marked
 * strings, then `translateWindow` runs, and captions it may not reach (tree header labels, window
 * titles) are set again through `Translate`. `askZipPassword` runs the password dialog modally and
 * turns Cancel into no value. `openWithDesktop` hands ordinary files to the default handler, while
 * text files go to the program the desktop names for text/plain, read from its desktop entry.
 */
#include "ui/browser/BrowserDialogs.h"

#include "base/Translator.h"
#include "storage/SizeText.h"
#include "storage/restore/BackupContent.h"
#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// The single button has the reject role, so pressing it emits `rejected` and closes the dialog
// through `reject`.
void addCloseButton(QDialog* dialog, QBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(dialog);
    auto* close = buttons->addButton(QStringLiteral("[50]Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnClose"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

} // namespace

FailedListForm::FailedListForm(const QStringList& lines, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFailedListForm"));
    setWindowTitle(QStringLiteral("[333]Список объектов"));
    auto* layout = new QVBoxLayout(this);
    m_vtObjects = new QTreeWidget(this);
    m_vtObjects->setObjectName(QStringLiteral("vtObjects"));
    m_vtObjects->setRootIsDecorated(false);
    m_vtObjects->setUniformRowHeights(true);
    m_vtObjects->setHeaderLabels({QStringLiteral("[859]Наименование"), QStringLiteral("[428]Причина")});
    // Each line is split by `parseFailedLine` into a path, a reason and a file-or-folder flag,
    // which picks the row's icon.
    for (const QString& line : lines) {
        const FailedObject object = parseFailedLine(line);
        auto* row = new QTreeWidgetItem(m_vtObjects);
        row->setText(0, object.path);
        row->setText(1, object.reason);
        // The reason is also the tooltip, so text cut off by the column width can still be read in
        // full.
        row->setToolTip(1, object.reason);
        row->setIcon(0, styleIcon(object.isFile ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
    }
    m_vtObjects->sortItems(0, Qt::AscendingOrder);
    m_vtObjects->header()->resizeSection(0, 420);
    layout->addWidget(m_vtObjects);
    addCloseButton(this, layout);
    translateWindow(this);
    // The header labels set above are raw; they are set here a second time through `Translate`,
    // after `translateWindow` has run.
    m_vtObjects->setHeaderLabels(
        {Translate(QStringLiteral("[859]Наименование")), Translate(QStringLiteral("[428]Причина"))});
    resize(720, 400);
}

FolderPropertiesForm::FolderPropertiesForm(const QString& name, qint64 size, qint64 files, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TFolderPropertiesForm"));
    setWindowTitle(QStringLiteral("[254]Свойства папки"));
    auto* layout = new QVBoxLayout(this);
    auto* lblName = new QLabel(name, this);
    lblName->setObjectName(QStringLiteral("lblName"));
    QFont bold = lblName->font();
    bold.setBold(true);
    lblName->setFont(bold);
    layout->addWidget(lblName);
    auto* form = new QFormLayout;
    auto* lblType = new QLabel(QStringLiteral("[270]Папка с файлами"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    // The size is shown twice: formatted by `FormatSize` in MB with one decimal, then the exact
    // number from `formatCount` in parentheses.
    auto* lblSize = new QLabel(
        FormatSize(SizeUnit::MB, false, 1, size) + QStringLiteral("  (") + formatCount(size) + u')', this);
    lblSize->setObjectName(QStringLiteral("lblSize"));
    auto* lblFiles = new QLabel(formatCount(files), this);
    lblFiles->setObjectName(QStringLiteral("lblFiles"));
    form->addRow(Translate(QStringLiteral("[918]Тип")) + u':', lblType);
    form->addRow(Translate(QStringLiteral("[95]Объем данных")) + u':', lblSize);
    QString filesCaption = Translate(QStringLiteral("[226]Файлов"));
    // Only the first character is raised to upper case; the emptiness check keeps `[0]` from
    // indexing an empty translation.
    if (!filesCaption.isEmpty())
        filesCaption[0] = filesCaption[0].toUpper();
    form->addRow(filesCaption + u':', lblFiles);
    layout->addLayout(form);
    auto* note = new QLabel(QStringLiteral("[269]Сведения приведены с учетом всех подпапок."), this);
    note->setObjectName(QStringLiteral("lblNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    addCloseButton(this, layout);
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[254]Свойства папки")));
}

ZipPasswordForm::ZipPasswordForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TZipPasswordForm"));
    setWindowTitle(QStringLiteral("[274]Доступ к ZIP архиву"));
    auto* layout = new QVBoxLayout(this);
    auto* lblNote = new QLabel(QStringLiteral("[362]Архив был защищен паролем при создании."), this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    layout->addWidget(lblNote);
    auto* lblPassword = new QLabel(QStringLiteral("[263]Введите пароль"), this);
    layout->addWidget(lblPassword);
    m_edPassword = new QLineEdit(this);
    m_edPassword->setObjectName(QStringLiteral("edPassword"));
    m_edPassword->setEchoMode(QLineEdit::Password);
    lblPassword->setBuddy(m_edPassword);
    layout->addWidget(m_edPassword);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("[13]Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[274]Доступ к ZIP архиву")));
    // The accessible name is taken after `translateWindow`, so it carries the translated label
    // text.
    m_edPassword->setAccessibleName(lblPassword->text());
}

QString ZipPasswordForm::password() const
{
    return m_edPassword->text();
}

std::optional<QString> askZipPassword(QWidget* parent)
{
    ZipPasswordForm form(parent);
    // Cancel or closing the window gives no value; an accepted but empty field gives an empty
    // string, which callers see as a real answer.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.password();
}

namespace {

// The command line of the desktop's default program for text/plain files, with `file` in it; empty
// when the desktop names none.
QStringList textEditorCommand(const QString& file)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    // Gives up after three seconds; a timeout, a failed start or a nonzero exit all yield an empty
    // command.
    if (!query.waitForFinished(3000) || query.exitCode() != 0)
        return {};
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // An id holding a slash is refused, so `locate` only ever looks up a plain file name inside
    // the applications folders.
    if (id.isEmpty() || id.contains(u'/'))
        return {};
    const QString desktop = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    QFile f(desktop);
    if (desktop.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    QString exec;
    // Group headers switch `inEntry` on or off, so only `Exec=` lines in the `[Desktop Entry]`
    // group count; a later one in that group replaces an earlier one.
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'['))
            inEntry = line == u"[Desktop Entry]";
        else if (inEntry && line.startsWith(QStringLiteral("Exec=")))
            exec = line.mid(5);
    }
    QStringList command;
    bool placed = false;
    // A field code is replaced only when it is a whole argument. Example: `Exec=editor --new %U`
    // gives `editor`, `--new`, the file; `Exec=editor` gives `editor` and then the file, appended
    // below.
    for (QString arg : QProcess::splitCommand(exec)) {
        if (arg == u"%f" || arg == u"%F" || arg == u"%u" || arg == u"%U") {
            command << file;
            placed = true;
            continue;
        }
        // Field codes this launch has nothing for (%i, %c, %k and the deprecated ones) are dropped.
        if (arg.size() == 2 && arg[0] == u'%' && arg[1] != u'%')
            continue;
        // An escaped `%%` inside an argument becomes a single `%`.
        command << arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    // An empty or missing `Exec` leaves the command empty, which tells the caller that no editor
    // was found.
    if (!command.isEmpty() && !placed)
        command << file;
    return command;
}

} // namespace

bool openWithDesktop(const QString& file, bool asText)
{
    // A file that does not exist returns false before any program is asked to open it.
    if (!QFileInfo::exists(file))
        return false;
    if (!asText)
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    QStringList command = textEditorCommand(file);
    if (command.isEmpty())
        return false;
    // The first element is the program and the rest are its arguments; it is started detached, so
    // nothing waits for the editor to close.
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command);
}

} // namespace tb::ui
