/*
 * Builds the two-page settings dialog, fills it from the Settings store and writes it back on OK.
 * The constructor creates both pages, wires the two exclusive error checkboxes and the radio
 * buttons that drive enabling, then calls load, which reads each stored value, with its default,
 * into the widgets. accept runs checkTempFolder and then checkCopyFolder, and only when both pass
 * does save write every value back. The proxy record stays unscrambled in m_proxyRecord between
 * load, editProxy and save, and is scrambled only when stored. A rejected field is reported
 * through refuse, which brings up that field's page and focuses the field.
 */
#include "ui/settings/SettingsForm.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "platform/Autostart.h"
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/OptionPageParts.h"
#include "ui/settings/HTTPproxySettingsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace tb::ui {

using namespace options;

namespace {

// Flags are stored as the text "1" or "0"; load compares against "1", so any other stored text
// reads as off.
QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The stored number, or `byDefault` when the value is not an integer.
int storedNumber(const Settings& settings, const char* name, int byDefault)
{
    // Surrounding blanks are trimmed before parsing, so " 60" gives 60, while "abc" or an empty
    // text gives byDefault.
    bool ok = false;
    const int value = settings.read(QLatin1String(name), QString::number(byDefault)).trimmed().toInt(&ok);
    return ok ? value : byDefault;
}

// A folder as it is stored: trimmed, without trailing "/" (the root keeps its own).
QString storedFolder(const QString& text)
{
    // The loop runs only while the folder is longer than one character, so "/" alone is kept and
    // never emptied.
    QString folder = text.trimmed();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder = removeTrailingSeparator(folder);
    return folder;
}

bool hasControlCharacter(const QString& text)
{
    // Any Unicode control character, such as a tab or a newline, refuses the text, on top of
    // whatever isValidPath rejects.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// On a network file system by the drives of `table` (the innermost volume that holds the path).
bool onRemoteVolume(const DriveTable& table, const QString& path)
{
    // A path whose drive the table cannot find is not counted as remote here.
    const std::optional<DriveInfo> drive = table.driveOf(path);
    return drive && drive->kind == DriveKind::Remote;
}

// In the desktop's mounts of remote places (gvfs), which the drive list leaves out.
bool inDesktopMounts(const QString& path)
{
    // Without a runtime location no path is taken to be in the desktop mounts.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return false;
    const QString gvfs = runtime + QStringLiteral("/gvfs");
    // The separator in the prefix test keeps a sibling such as "<runtime>/gvfsx" from matching,
    // while "<runtime>/gvfs" itself and anything below it match.
    return path == gvfs || path.startsWith(gvfs + u'/');
}

// A folder of this computer: an absolute path that is neither a share ("//computer/share") nor
// on a network volume. The process-wide drive table may not list network volumes yet, so the
// system's mount table decides too: first by the path as typed, so that a server that does not
// answer never blocks the dialog, then with links resolved.
bool isLocalFolder(const QString& folder)
{
    // Relative paths and "//" shares are refused before any lookup is made; a lone "/" passes this
    // test.
    if (!folder.startsWith(u'/') || folder.startsWith(QLatin1String("//")))
        return false;
    // cleanPath drops "." and ".." parts and doubled separators, so the drive lookups see one
    // spelling of the path.
    const QString path = QDir::cleanPath(folder);
    if (inDesktopMounts(path) || onRemoteVolume(driveTable(), path))
        return false;
    // A fresh table built from the current mount table catches network volumes that the
    // process-wide table does not list yet.
    DriveTable system;
    system.set(readDrives(MountTableSource()));
    if (onRemoteVolume(system, path))
        return false;
    // The mount point holding the path is checked against both the desktop mounts and the fresh
    // table, so a local-looking path that leads onto a remote mount is refused too.
    const QString mount = mountPointOf(path);
    return !inDesktopMounts(mount) && !onRemoteVolume(system, mount);
}

// Every folder button gets the same standard open-folder icon and tooltip; the caller connects its
// clicked signal.
QToolButton* folderButton(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(styleIcon(QStyle::SP_DirOpenIcon));
    button->setToolTip(QStringLiteral("[249] Выбрать папку "));
    return button;
}

// With `stretch` false no trailing stretch is added; the folder rows use that form for their line
// edit and button.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true)
{
    auto* layout = new QHBoxLayout;
    for (QWidget* w : widgets)
        layout->addWidget(w);
    if (stretch)
        layout->addStretch();
    return layout;
}

// Object name and caption of one button handed to radioPair.
struct RadioText {
    const char* name;
    QString caption;
};

// Two radio buttons that exclude each other and no other button of the page, one below the other.
std::pair<QRadioButton*, QRadioButton*> radioPair(QWidget* page, QBoxLayout* layout, const RadioText& first,
                                                  const RadioText& second)
{
    // Both pairs on the copy page have the page as parent; without a group per pair, Qt's
    // automatic exclusivity among sibling radio buttons would let only one of the four be checked.
    // The group is parented to the page, so it is deleted with it.
    auto* group = new QButtonGroup(page);
    const std::pair pair{radio(page, first.name, first.caption), radio(page, second.name, second.caption)};
    for (QRadioButton* b : {pair.first, pair.second}) {
        group->addButton(b);
        layout->addWidget(b);
    }
    return pair;
}

} // namespace

SettingsForm::SettingsForm(Settings& settings, const QString& databasePath, const QDateTime& lastSettingsCopy,
                           QWidget* parent)
    : QDialog(parent), m_settings(settings), m_databasePath(databasePath), m_lastSettingsCopy(lastSettingsCopy)
{
    setObjectName(QStringLiteral("TSettingsForm"));
    setWindowTitle(QStringLiteral("[111]Настройки"));
    // chooseFolder reads `browse` on every click, so a replacement installed after construction
    // takes effect at once.
    browse = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, Translate("[490]Укажите папку"), start);
    };

    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pgSettings"));
    // Both create functions must run before the connects below, because those use the widget
    // pointers the functions set.
    m_pages->addTab(createGeneralPage(), QStringLiteral("[894]Общие"));
    m_pages->addTab(createCopyPage(), QStringLiteral("[895]Файл настроек"));
    layout->addWidget(m_pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    // The tab captions get a blank on each side only after translateWindow has run over the
    // window.
    translateWindow(this);
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->setTabText(i, u' ' + m_pages->tabText(i) + u' ');

    // The accepted signal goes to the accept override, which validates before anything is stored.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsForm::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { openHelp(this, QStringLiteral("Settings")); });
    // F1 opens the same help topic as the Help button.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [this] { openHelp(this, QStringLiteral("Settings")); });
    // At most one of the two: the report is either shown to the user or sent without asking.
    connect(m_chkAutoSendIfError, &QCheckBox::toggled, this, [this](bool on) {
        // Unchecking one box leaves the other as it is, so both may be off.
        if (on)
            m_chkShowErrorIfError->setChecked(false);
    });
    connect(m_chkShowErrorIfError, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_chkAutoSendIfError->setChecked(false);
    });
    // Only m_rbTip2 decides the spin box and only m_rbDuplicate the copy fields, and each button
    // emits toggled both when it becomes checked and when it becomes unchecked.
    for (QRadioButton* b : {m_rbTip2, m_rbDuplicate})
        connect(b, &QRadioButton::toggled, this, &SettingsForm::updateEnabling);

    // load runs after the connects, so its setChecked calls already fire the slots above.
    load();
    m_pages->setCurrentIndex(0);
    setMinimumWidth(640);
}

QWidget* SettingsForm::createGeneralPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsGeneral"));
    auto* layout = new QVBoxLayout(page);

    // The three entries have indexes 0 to 2; the stored "prior" runs from 1 to 3.
    m_cbPrior = combo(page, "cbPrior",
                      {QStringLiteral("[783]Низкий"), QStringLiteral("[101]Средний"), QStringLiteral("[784]Высокий")});
    layout->addLayout(row({new QLabel(QStringLiteral("[1880]Приоритет выполнения заданий:"), page), m_cbPrior}));

    auto* tip = new QGroupBox(Translate("[712] Подсказка в области уведомлений (System Tray) ").trimmed(), page);
    tip->setObjectName(QStringLiteral("gbTip"));
    auto* tipLayout = new QVBoxLayout(tip);
    m_rbTip1 = radio(tip, "rbTip1", QStringLiteral("[713]Отображать пока выполняется задание"));
    m_rbTip2 = radio(tip, "rbTip2", QStringLiteral("[714]Отображать только первые"));
    // ShowHint stores 0 for rbTip3, 1 for rbTip1 and otherwise the seconds for rbTip2, so the
    // seconds must never be 0 or 1, or the next load would pick another button.
    m_spnShowHint = spin(tip, "spnShowHint", 2, 1800, 5);
    m_rbTip3 = radio(tip, "rbTip3", QStringLiteral("[715]Не отображать"));
    tipLayout->addWidget(m_rbTip1);
    tipLayout->addLayout(row({m_rbTip2, m_spnShowHint, new QLabel(QStringLiteral("[525]секунд"), tip)}));
    tipLayout->addWidget(m_rbTip3);
    layout->addWidget(tip);

    auto* grid = new QGridLayout;
    m_spnStoreLog = spin(page, "spnStoreLog", 1, 1000, 60);
    grid->addWidget(new QLabel(QStringLiteral("[1881]Хранить журналы выполнения заданий:"), page), 0, 0);
    grid->addLayout(row({m_spnStoreLog, new QLabel(QStringLiteral("[332]дней"), page)}), 0, 1);
    // The index of this combo is stored as it is, 0 to 2.
    m_cbRememberOnClose = combo(page, "cbRememberOnClose",
                                {QStringLiteral("[695]Спрашивать действие"), QStringLiteral("[50]Закрыть"),
                                 QStringLiteral("[417]Свернуть в Tray")});
    grid->addWidget(new QLabel(QStringLiteral("[1882]При закрытии окна программы:"), page), 1, 0);
    grid->addLayout(row({m_cbRememberOnClose}), 1, 1);
    m_edTempFolder = lineEdit(page, "edTempFolder", 252);
    grid->addWidget(new QLabel(QStringLiteral("[1883]Папка для временных файлов:"), page), 2, 0);
    QToolButton* btnTempFolder = folderButton(page, "btnTempFolder");
    grid->addLayout(row({m_edTempFolder, btnTempFolder}, false), 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* errors = new QGroupBox(Translate("[835] Поведение программы в случае ошибки ").trimmed(), page);
    errors->setObjectName(QStringLiteral("gbErrors"));
    auto* errorLayout = new QVBoxLayout(errors);
    m_chkShowErrorIfError =
        checkBox(errors, "chkShowErrorIfError", QStringLiteral("[1884]Показывать окно с описанием ошибки"));
    m_chkAutoSendIfError = checkBox(errors, "chkAutoSendIfError",
                                    QStringLiteral("[1885]Отправлять отчет об ошибке разработчикам, не спрашивая"));
    auto* btnProxy = new QPushButton(QStringLiteral("[28]Настройки Proxy для HTTP"), errors);
    btnProxy->setObjectName(QStringLiteral("btnProxy"));
    m_edEmail = lineEdit(errors, "edEmail", 100);
    m_chkRestartProgramIfError =
        checkBox(errors, "chkRestartProgramIfError", QStringLiteral("[1886]Перезапускать программу после ошибки"));
    errorLayout->addWidget(m_chkShowErrorIfError);
    errorLayout->addWidget(m_chkAutoSendIfError);
    errorLayout->addLayout(row({btnProxy}));
    errorLayout->addWidget(new QLabel(QStringLiteral("[1887]Ваш e-mail для ответа на отчет (необязательно):"), errors));
    errorLayout->addWidget(m_edEmail);
    errorLayout->addWidget(m_chkRestartProgramIfError);
    layout->addWidget(errors);

    // The autostart checkbox is not a stored setting; load reads it from the session's autostart
    // entries and save creates or removes the entry.
    m_chkShowToolTip = checkBox(page, "chkShowToolTip", QStringLiteral("[363]Показывать советы при загрузке программы"));
    m_chkStartAtWindowsStartup = checkBox(page, "chkStartAtWindowsStartup",
                                          QStringLiteral("[366]Загружать Tarvel Backup при входе в систему"));
    layout->addWidget(m_chkShowToolTip);
    layout->addWidget(m_chkStartAtWindowsStartup);
    layout->addStretch();

    // Each folder button edits only its own line edit through chooseFolder.
    connect(btnTempFolder, &QToolButton::clicked, this, [this] { chooseFolder(m_edTempFolder); });
    connect(btnProxy, &QPushButton::clicked, this, &SettingsForm::editProxy);
    return page;
}

QWidget* SettingsForm::createCopyPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsSettingsFile"));
    auto* layout = new QVBoxLayout(page);
    // The explanation starts empty; load fills it because it shows the database path and the
    // file's size when the dialog opens.
    m_lblDescription = explanation(page, {});
    m_lblDescription->setObjectName(QStringLiteral("lblDescription"));
    // Selectable by mouse, so the database path can be copied from the label.
    m_lblDescription->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_lblDescription);
    layout->addSpacing(8);

    std::tie(m_rbNoDuplicate, m_rbDuplicate) =
        radioPair(page, layout, {"rbNoDuplicate", QStringLiteral("[869]Не копировать файл настроек")},
                  {"rbDuplicate", QStringLiteral("[871]Автоматически копировать файл настроек в папку")});
    auto* copy = new QVBoxLayout;
    // The left margin of 24 indents the folder and frequency controls under rbDuplicate.
    copy->setContentsMargins(24, 0, 0, 0);
    m_edDuplicateSettingsFolder = lineEdit(page, "edDuplicateSettingsFolder", 252);
    m_btnDuplicateFolder = folderButton(page, "btnDuplicateFolder");
    copy->addLayout(row({m_edDuplicateSettingsFolder, m_btnDuplicateFolder}, false));
    std::tie(m_rbOnceDay, m_rbEveryRunning) =
        radioPair(page, copy, {"rbOnceDay", QStringLiteral("[890]1 раз в день при запуске программы")},
                  {"rbEveryRunning", QStringLiteral("[892]При каждом запуске программы")});
    layout->addLayout(copy);
    layout->addSpacing(8);

    // The label is hidden by load when this run made no copy.
    m_lblLastDate = new QLabel(page);
    m_lblLastDate->setObjectName(QStringLiteral("lblLastDate"));
    layout->addWidget(m_lblLastDate);
    layout->addStretch();

    connect(m_btnDuplicateFolder, &QToolButton::clicked, this, [this] { chooseFolder(m_edDuplicateSettingsFolder); });
    return page;
}

void SettingsForm::load()
{
    const Settings& s = m_settings;
    // A stored 3 selects index 2; the default 2 selects the middle entry.
    setIndex(m_cbPrior, storedNumber(s, "prior", 2) - 1);
    // Example: a stored 30 checks rbTip2 and sets the spin box to 30; a stored 0 checks rbTip3,
    // and a missing value checks rbTip1.
    const int hint = storedNumber(s, "ShowHint", 1);
    if (hint == 0) {
        m_rbTip3->setChecked(true);
    } else if (hint == 1) {
        m_rbTip1->setChecked(true);
    } else {
        m_rbTip2->setChecked(true);
        m_spnShowHint->setValue(hint);
    }
    m_spnStoreLog->setValue(storedNumber(s, "StoreLog", 60));
    // The stored value is used directly as the combo index, with 0 as its default.
    setIndex(m_cbRememberOnClose, storedNumber(s, "RememberedActionOnClose", 0));
    m_edTempFolder->setText(s.read(QStringLiteral("TempFolder")));
    m_chkShowErrorIfError->setChecked(s.read(QStringLiteral("ShowErrorIfError"), QStringLiteral("0")) == u"1");
    // The toggled slot above fires here: when both flags are stored as "1", checking this box
    // unchecks m_chkShowErrorIfError, so only auto-send shows as checked.
    m_chkAutoSendIfError->setChecked(s.read(QStringLiteral("AutoSendIfError"), QStringLiteral("0")) == u"1");
    m_chkRestartProgramIfError->setChecked(s.read(QStringLiteral("RestartProgramIfError"), QStringLiteral("0")) == u"1");
    m_edEmail->setText(s.read(QStringLiteral("EmailContactIfError")));
    // unscramblePassword throws ZKError on a record it cannot read; an empty stored text is passed
    // to it as well.
    try {
        m_proxyRecord = unscramblePassword(s.read(QStringLiteral("SendErrorHTTPproxy")));
    } catch (const ZKError& e) {
        // A damaged record is as good as none: the proxy dialog starts empty.
        Trace(QStringLiteral("Settings: SendErrorHTTPproxy cannot be read: ") + e.text());
        m_proxyRecord.clear();
    }
    m_chkShowToolTip->setChecked(s.read(QStringLiteral("ShowToolTip"), QStringLiteral("1")) == u"1");
    // The checkbox reflects the session's real autostart entry under the program title, not a
    // value in the settings.
    m_chkStartAtWindowsStartup->setChecked(autostart::exists(AppInfo::current().title));

    // The %s placeholders are filled in order: first the path, then the file's size formatted with
    // automatic units and two decimals.
    m_lblDescription->setText(formatText(
        Translate("[867]Файл настроек \"TarvelBackup.tid\" содержит настройки программы, все задания, журналы их "
                  "выполнения и сведения о резервных копиях. Храните его копию в другом месте, чтобы не потерять "
                  "задания при сбое диска.\n\nФайл: %s\nРазмер: %s"),
        {m_databasePath, FormatSize(SizeUnit::Auto, false, 2, QFileInfo(m_databasePath).size())}));
    // An empty stored folder means no copy is made; the field then shows a suggested folder under
    // dataFolder(), which save stores only if rbDuplicate is chosen.
    const QString copyFolder = s.read(QStringLiteral("DuplicateSettingsFolder"));
    if (copyFolder.isEmpty()) {
        m_rbNoDuplicate->setChecked(true);
        m_edDuplicateSettingsFolder->setText(dataFolder() + QStringLiteral("settings_copy"));
    } else {
        m_rbDuplicate->setChecked(true);
        m_edDuplicateSettingsFolder->setText(copyFolder);
    }
    // The frequency is read even when no copy is made, so its last choice reappears once copying
    // is turned on.
    const bool everyRunning = s.read(QStringLiteral("DuplicateSettingsEveryRunning"), QStringLiteral("0")) == u"1";
    (everyRunning ? m_rbEveryRunning : m_rbOnceDay)->setChecked(true);
    m_lblLastDate->setVisible(m_lastSettingsCopy.isValid());
    if (m_lastSettingsCopy.isValid()) {
        // The date uses the system locale's short format; trace::longTimeText supplies the time.
        const QLocale locale = QLocale::system();
        m_lblLastDate->setText(formatText(Translate("[896]Дата последнего дублирования файла настроек: %s"),
                                          {locale.toString(m_lastSettingsCopy.date(), QLocale::ShortFormat) + u' ' +
                                           trace::longTimeText(m_lastSettingsCopy.time())}));
    }
    // This call is needed because the slots fire only on a change: when rbTip2 and rbDuplicate
    // stay unchecked, nothing has disabled the spin box or the copy controls yet.
    updateEnabling();
}

void SettingsForm::updateEnabling()
{
    m_spnShowHint->setEnabled(m_rbTip2->isChecked());
    enable({m_edDuplicateSettingsFolder, m_btnDuplicateFolder, m_rbOnceDay, m_rbEveryRunning}, m_rbDuplicate->isChecked());
}

void SettingsForm::chooseFolder(QLineEdit* edit)
{
    // With `browse` unset, or an empty result when the choice is cancelled, the field keeps its
    // text; an identical choice is not written again either.
    const QString chosen = browse ? browse(this, edit->text()) : QString();
    if (!chosen.isEmpty() && chosen != edit->text())
        edit->setText(chosen);
}

void SettingsForm::editProxy()
{
    // The proxy dialog works on a copy; Cancel leaves m_proxyRecord unchanged, and even an
    // accepted record is stored only when this dialog's OK runs save.
    HTTPproxySettingsForm form(m_proxyRecord, this);
    if (form.exec() == QDialog::Accepted)
        m_proxyRecord = form.record();
}

bool SettingsForm::refuse(QWidget* focus, const QString& text)
{
    // Each page is tested, and the page that holds the field is brought to the front.
    for (int i = 0; i < m_pages->count(); ++i) {
        if (m_pages->widget(i)->isAncestorOf(focus))
            m_pages->setCurrentIndex(i);
    }
    showMessage(this, u' ' + Translate("[34]Внимание!"), text, MessageIcon::Warning);
    focus->setFocus(Qt::OtherFocusReason);
    // Returning false lets each check end with `return refuse(...)`.
    return false;
}

bool SettingsForm::checkTempFolder()
{
    const QString folder = m_edTempFolder->text().trimmed();
    // An empty temporary folder is accepted without further checks and is stored empty.
    if (folder.isEmpty())
        return true;
    if (isValidPath(folder, false) < 0 || hasControlCharacter(folder))
        return refuse(m_edTempFolder, formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."),
                                                 {m_edTempFolder->text()}));
    // The locality test may read the mount table, so it runs only after the text has passed the
    // character checks.
    if (!isLocalFolder(folder))
        return refuse(m_edTempFolder, Translate("[377]Временная папка должна располагаться на локальной машине!"));
    return true;
}

bool SettingsForm::checkCopyFolder()
{
    // The copy folder is checked only when copying is chosen; text left in the disabled field is
    // not stored.
    if (!m_rbDuplicate->isChecked())
        return true;
    const QString folder = m_edDuplicateSettingsFolder->text().trimmed();
    if (folder.isEmpty())
        return refuse(m_edDuplicateSettingsFolder, Translate("[472]Не указан путь к папке!"));
    if (isValidPath(folder, false) < 0 || hasControlCharacter(folder))
        return refuse(m_edDuplicateSettingsFolder,
                      formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."),
                                 {m_edDuplicateSettingsFolder->text()}));
    // The copy is made at start by a plain file copy: the folder has to be one of this computer.
    if (!folder.startsWith(u'/') || folder.startsWith(QLatin1String("//")))
        return refuse(m_edDuplicateSettingsFolder,
                      Translate("[1889]Укажите полный путь к папке на этом компьютере (он начинается с одного \"/\"). "
                                "Сетевую папку сначала подключите и укажите путь к месту подключения."));
    // Only the form of the path is tested here, so a mounted network folder given by its local
    // mount path passes.
    return true;
}

void SettingsForm::accept()
{
    // The temporary folder is checked first; the first refusal returns with nothing stored and the
    // dialog still open.
    if (!checkTempFolder() || !checkCopyFolder())
        return;
    // save runs before QDialog::accept, so the values are already stored when exec returns
    // Accepted.
    save();
    QDialog::accept();
}

void SettingsForm::save()
{
    Settings& s = m_settings;
    // The combo index 0 to 2 is stored as 1 to 3, matching load.
    s.write(QStringLiteral("prior"), QString::number(m_cbPrior->currentIndex() + 1));
    s.write(QStringLiteral("ShowToolTip"), bit(m_chkShowToolTip->isChecked()));
    s.write(QStringLiteral("StoreLog"), QString::number(m_spnStoreLog->value()));
    // Example: rbTip2 with 30 seconds stores "30", rbTip3 stores "0", and rbTip1 stores "1".
    const QString hint = m_rbTip2->isChecked()   ? QString::number(m_spnShowHint->value())
                         : m_rbTip3->isChecked() ? QStringLiteral("0")
                                                 : QStringLiteral("1");
    s.write(QStringLiteral("ShowHint"), hint);
    s.write(QStringLiteral("RememberedActionOnClose"), QString::number(m_cbRememberOnClose->currentIndex()));
    // storedFolder trims the text and drops trailing "/", so "/tmp/ " is stored as "/tmp".
    s.write(QStringLiteral("TempFolder"), storedFolder(m_edTempFolder->text()));
    // The record is scrambled only here; it stays in plain text in memory while the dialog is
    // open.
    s.write(QStringLiteral("SendErrorHTTPproxy"), scramblePassword(m_proxyRecord));
    s.write(QStringLiteral("ShowErrorIfError"), bit(m_chkShowErrorIfError->isChecked()));
    s.write(QStringLiteral("RestartProgramIfError"), bit(m_chkRestartProgramIfError->isChecked()));
    s.write(QStringLiteral("AutoSendIfError"), bit(m_chkAutoSendIfError->isChecked()));
    s.write(QStringLiteral("EmailContactIfError"), m_edEmail->text().trimmed());

    const QString title = AppInfo::current().title;
    // Both autostart calls return an error text that is empty on success; a failure is shown but
    // stops neither the remaining writes nor the closing of the dialog.
    const QString error =
        m_chkStartAtWindowsStartup->isChecked()
            ? autostart::create(title, QCoreApplication::applicationFilePath(),
                                Translate("[704]Программа резервного копирования файлов"))
            : autostart::remove(title);
    if (!error.isEmpty())
        showMessage(this, u' ' + Translate("[571]Ошибка"), error, MessageIcon::Error);

    // Turning copying off clears the folder but leaves DuplicateSettingsEveryRunning as it was
    // stored.
    if (m_rbNoDuplicate->isChecked()) {
        s.write(QStringLiteral("DuplicateSettingsFolder"), QString());
    } else {
        s.write(QStringLiteral("DuplicateSettingsFolder"), storedFolder(m_edDuplicateSettingsFolder->text()));
        s.write(QStringLiteral("DuplicateSettingsEveryRunning"), bit(m_rbEveryRunning->isChecked()));
    }
}

} // namespace tb::ui
