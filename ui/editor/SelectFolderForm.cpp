/*
 * Runs the dialog that picks a local or network folder as a backup storage location, together with
 * an optional login and password for network shares. `mountedShareFolder` maps a network path onto
 * the local folder where its share is mounted, first through the mount table and then through the
 * desktop's gvfs folder. Editing the path re-runs `updateNetwork` and `updateNote`, which enable
 * the network group and refresh the note label. `accept` normalises and checks the path, then
 * stores a `TStoragePath` in `m_result`. `chooseStorageFolder` runs the form and hands that result
 * back.
 */
#include "ui/editor/SelectFolderForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"
#include "ui/editor/InputChecks.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

QString warningCaption()
{
    // Each warning box in this file uses this caption, which starts with a space.
    return u' ' + Translate("[34]Внимание!");
}

} // namespace

QString mountedShareFolder(const QString& networkPath, const MountTableSource& source, const QString& gvfsFolder)
{
    // Example: "//srv/data/sub" splits into computer "srv" and share "data". That gives `unc`
    // "//srv/data" and `rest` "/sub". A matching mount point "/mnt/data" then yields
    // "/mnt/data/sub". A path that is not a network path returns an empty string.
    if (!isNetworkPath(networkPath))
        return {};
    const ComputerShare share = CompAndShare(networkPath);
    const QString unc = QStringLiteral("//") + share.computer + u'/' + share.share;
    // `rest` keeps its leading separator, so it can be appended directly to a mount point.
    const QString rest = networkPath.mid(unc.size());
    for (const DriveInfo& drive : readDrives(source))
        if (drive.uncPath.compare(unc, Qt::CaseInsensitive) == 0)
            return drive.mountPoint + rest;
    if (!gvfsFolder.isEmpty()) {
        // The gvfs name is built in lower case and is used only if that folder exists. When
        // neither lookup succeeds, the result is empty.
        const QString gvfs = gvfsFolder + QStringLiteral("/smb-share:server=") + share.computer.toLower() +
                             QStringLiteral(",share=") + share.share.toLower();
        if (QFileInfo(gvfs).isDir())
            return gvfs + rest;
    }
    return {};
}

SelectFolderForm::SelectFolderForm(Settings& settings, const TStoragePath& current, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("TSelectFolderForm"));
    setWindowTitle(Translate("[282]Локальная / сетевая папка"));
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With no runtime location, `gvfsFolder` stays empty and `mountedShareFolder` skips the gvfs
    // lookup.
    gvfsFolder = runtime.isEmpty() ? QString() : runtime + QStringLiteral("/gvfs");
    // `browse` is a member function object: the folder picker starts at the typed path, and the
    // picker can be replaced.
    browse = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, Translate("[490]Укажите папку"), start);
    };

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Translate("[216]Укажите полный путь к локальной или сетевой папке"), this));
    auto* row = new QHBoxLayout;
    m_edPath = new QLineEdit(this);
    m_edPath->setObjectName(QStringLiteral("edPath"));
    m_edPath->setMaxLength(252);
    m_edPath->setAccessibleName(Translate("[216]Укажите полный путь к локальной или сетевой папке"));
    auto* btnBrowse = new QToolButton(this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setIcon(styleIcon(QStyle::SP_DirOpenIcon));
    btnBrowse->setToolTip(Translate("[249] Выбрать папку ").trimmed());
    btnBrowse->setAccessibleName(btnBrowse->toolTip());
    row->addWidget(m_edPath, 1);
    row->addWidget(btnBrowse);
    layout->addLayout(row);
    m_lblNote = new QLabel(this);
    m_lblNote->setObjectName(QStringLiteral("lblNote"));
    m_lblNote->setWordWrap(true);
    m_lblNote->hide();
    layout->addWidget(m_lblNote);

    auto* variables = new QGroupBox(Translate("[564]Группировка резервных копий по годам, месяцам"), this);
    auto* vars = new QVBoxLayout(variables);
    auto* text = new QLabel(Translate("[575]Путь к папке может содержать переменные: каждая заменяется частью даты "
                                      "запуска, и резервные копии раскладываются по папкам лет или месяцев."),
                            variables);
    text->setWordWrap(true);
    vars->addWidget(text);
    auto* list = new QLabel(QStringLiteral("<b>") + Translate("[524]ВОЗМОЖНЫЕ ЗНАЧЕНИЯ ПЕРЕМЕННЫХ:").toHtmlEscaped() +
                                QStringLiteral("</b><br>[YYYY], [YY], [MM]<br>") +
                                Translate("[574]год (4 цифры), год (2 цифры), месяц (2 цифры). Например: "
                                          "/backups/[YYYY]/[MM]")
                                    .toHtmlEscaped(),
                            variables);
    list->setWordWrap(true);
    vars->addWidget(list);
    layout->addWidget(variables);

    m_network = new QGroupBox(Translate("[560] Доступ к сетевой папке ").trimmed(), this);
    m_network->setObjectName(QStringLiteral("gbNetwork"));
    auto* network = new QVBoxLayout(m_network);
    auto* networkText = new QLabel(Translate("[563]Для сетевой папки (//компьютер/ресурс/папка) укажите логин и "
                                             "пароль, если ресурс их требует."),
                                   m_network);
    networkText->setWordWrap(true);
    network->addWidget(networkText);
    auto* form = new QFormLayout;
    m_edLogin = new QLineEdit(m_network);
    m_edLogin->setObjectName(QStringLiteral("edLogin"));
    m_edLogin->setMaxLength(80);
    m_edPassword = new QLineEdit(m_network);
    m_edPassword->setObjectName(QStringLiteral("edPassword"));
    m_edPassword->setMaxLength(80);
    m_edPassword->setEchoMode(QLineEdit::Password);
    form->addRow(Translate("[930]Логин"), m_edLogin);
    form->addRow(Translate("[304]Пароль"), m_edPassword);
    network->addLayout(form);
    auto* btnTest = new QPushButton(Translate("[411]Проверить"), m_network);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    network->addWidget(btnTest, 0, Qt::AlignLeft);
    layout->addWidget(m_network);
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    layout->addWidget(buttons);
    translateWindow(this);

    connect(buttons, &QDialogButtonBox::accepted, this, &SelectFolderForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelectFolderForm::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this,
            [this] { openHelp(this, QStringLiteral("CreateNewTask"), QStringLiteral("Storages")); });
    connect(btnBrowse, &QToolButton::clicked, this, [this] {
        const QString chosen = browse(this, m_edPath->text().trimmed());
        // A cancelled picker returns an empty string and leaves the path alone. An unchanged
        // choice is not written back, so the path's textChanged handlers do not fire again.
        if (!chosen.isEmpty() && chosen != m_edPath->text())
            m_edPath->setText(chosen);
    });
    connect(btnTest, &QPushButton::clicked, this, &SelectFolderForm::test);
    // These handlers are connected before the initial `setText` below, so loading a non-empty path
    // already updates the network group and the note.
    connect(m_edPath, &QLineEdit::textChanged, this, &SelectFolderForm::updateNetwork);
    connect(m_edPath, &QLineEdit::textChanged, this, &SelectFolderForm::updateNote);

    QString path = current.fullpath.trimmed();
    // A new storage with no path starts from the last local storage path saved in the settings.
    if (path.isEmpty())
        path = settings.read(QStringLiteral("LastLocalStoragePath"));
    m_edPath->setText(path);
    try {
        // A damaged access record makes `ReadAccessParam` throw `ZKError`. The handler below
        // absorbs that, leaving the login fields empty.
        const AccessParam access = ReadAccessParam(current.accessParam);
        m_edLogin->setText(access.login);
        m_edPassword->setText(access.password);
    } catch (const ZKError&) {
        // A damaged record: the fields start empty and are asked for again.
    }
    // Called directly because an empty starting path emits no textChanged, and the network group
    // would otherwise keep its default enabled state.
    updateNetwork();
    setMinimumWidth(560);
}

void SelectFolderForm::updateNetwork()
{
    m_network->setEnabled(isNetworkPath(m_edPath->text().trimmed()));
}

void showStorageFolderNotes(QLabel* label, const QStringList& paths, const MountTableSource& mounts)
{
    // Each path with a non-empty note adds one line; refused notes are coloured red. The text is
    // HTML-escaped because the label shows rich text, and the label is hidden when no line
    // remains.
    QStringList lines;
    for (const QString& path : paths) {
        const StorageFolderNote note = storageFolderNote(path, mounts);
        if (note.text.isEmpty())
            continue;
        const QString text = note.text.toHtmlEscaped();
        lines << (note.refused ? QStringLiteral("<span style=\"color:#b00000\">") + text + QStringLiteral("</span>")
                               : text);
    }
    label->setTextFormat(Qt::RichText);
    label->setText(lines.join(QStringLiteral("<br>")));
    label->setVisible(!lines.isEmpty());
}

void SelectFolderForm::updateNote()
{
    showStorageFolderNotes(m_lblNote, {m_edPath->text()}, mountTable);
}

void SelectFolderForm::test()
{
    const QString path = m_edPath->text().trimmed();
    // Only network paths are tested, and a missing login stops the test before any lookup.
    if (!isNetworkPath(path))
        return;
    if (m_edLogin->text().isEmpty()) {
        showMessage(this, warningCaption(), Translate("[923]Логин не задан."), MessageIcon::Warning);
        m_edLogin->setFocus();
        return;
    }
    // Shares are mounted by the desktop (or by a cifs mount); the program reaches them there.
    const QString mounted = mountedShareFolder(path, MountTableSource(), gvfsFolder);
    // The test passes only if the share resolves to an existing local folder. It reads a fresh
    // mount table rather than the form's `mountTable`.
    if (mounted.isEmpty() || !QFileInfo(mounted).isDir()) {
        const ComputerShare share = CompAndShare(path);
        showMessage(this, warningCaption(),
                    Translate("[306]Ошибка:") + u' ' +
                        formatText(Translate("[1862]Сетевой ресурс \"%s\" не подключен к этому компьютеру. Подключите "
                                             "его в файловом менеджере (или командой mount -t cifs) и повторите "
                                             "проверку."),
                                   {QStringLiteral("//") + share.computer + u'/' + share.share}),
                    MessageIcon::Warning);
        return;
    }
    showMessage(this, u' ' + Translate("[514]Готово"),
                formatText(Translate("[222]Вход в папку \"%s\" с указанными параметрами (логин, пароль) произведен "
                                     "успешно."),
                           {path}),
                MessageIcon::Information);
}

void SelectFolderForm::accept()
{
    QString path = m_edPath->text().trimmed();
    // Trailing separators are removed: "/backups//" becomes "/backups". The `size() > 1` guard
    // keeps a lone "/". A network path with three or fewer separators keeps its final one.
    while (path.size() > 1 && path.endsWith(u'/') && !(isNetworkPath(path) && path.count(u'/') <= 3))
        path.chop(1);
    if (path.isEmpty()) {
        // An empty path still closes the dialog as accepted, but with no storage in the result.
        m_result.reset();
        QDialog::accept();
        return;
    }
    // `isValidPath` reports invalid characters with a negative value, and the dialog stays open
    // with focus on the path.
    if (isValidPath(path, false) < 0) {
        showMessage(this, warningCaption(),
                    formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."), {path}),
                    MessageIcon::Warning);
        m_edPath->setFocus();
        return;
    }
    // Only a refused note blocks acceptance; other notes are only shown in the label.
    if (const StorageFolderNote note = storageFolderNote(path, mountTable); note.refused) {
        showMessage(this, warningCaption(), note.text, MessageIcon::Warning);
        m_edPath->setFocus();
        return;
    }
    // The login and the password are stored inside a "#"-joined record.
    for (QLineEdit* edit : {m_edLogin, m_edPassword}) {
        // This check runs only while the network group is enabled, because only then are the
        // fields stored. The password is shown as "***" so that it never appears in the message.
        if (m_network->isEnabled() && hasRecordSeparator(edit->text())) {
            showMessage(this, warningCaption(),
                        formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."),
                                   {edit == m_edPassword ? QStringLiteral("***") : edit->text()}),
                        MessageIcon::Warning);
            edit->setFocus();
            return;
        }
    }
    TStoragePath storage;
    storage.fullpath = path;
    storage.TypePath = LocalStorage;
    // `accessParam` is written only for a network path with a login or a password. Otherwise it
    // keeps its default, and any loaded credentials are dropped for local paths.
    if (m_network->isEnabled() && (!m_edLogin->text().isEmpty() || !m_edPassword->text().isEmpty()))
        storage.accessParam = BuildAccessParam(m_edLogin->text(), m_edPassword->text());
    m_result = storage;
    QDialog::accept();
}

std::optional<TStoragePath> chooseStorageFolder(QWidget* parent, Settings& settings, const TStoragePath& current)
{
    SelectFolderForm form(settings, current, parent);
    // Cancelling gives `nullopt`; an accepted form returns whatever `accept` left in its result,
    // including the empty case for a blank path.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.result();
}

} // namespace tb::ui
