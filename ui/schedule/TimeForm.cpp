/*
 * Implements the time code dialog. It builds one page per event kind in a fixed order, shows only
 * the page whose position matches the dialog's kind, fills every widget from the fields parsed out
 * of the part text, and on OK reads the widgets back, validates them and turns them into a new
 * part text. The pause fields and once/every buttons of the untimed kinds sit in arrays indexed by
 * kind, so the same code serves startup, device and shutdown. Accepting a startup code may also
 * create an autostart entry for the program. deviceNameChoices gathers drive names from the mount
 * table for the drive list.
 */
#include "ui/schedule/TimeForm.h"

#include "base/AppInfo.h"
#include "base/Translator.h"
#include "platform/Autostart.h"
#include "ui/Dialogs.h"
#include "ui/schedule/ScheduleWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace tb::ui {

using namespace schedule;

namespace {

QLabel* wrappedText(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Pages lie one below the other; only the page of the dialog's kind is shown, so only it takes room.
QWidget* newPage(QWidget* pages, const char* name, QVBoxLayout** layout)
{
    auto* page = new QWidget(pages);
    page->setObjectName(QLatin1String(name));
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    // Each page is appended to the shared layout of pages, which fixes the page order; the
    // constructor picks the visible page by position in that order.
    pages->layout()->addWidget(page);
    return page;
}

} // namespace

TimeForm::TimeForm(int evType, const QString& part, const QString& caption, const QStringList& driveNames,
                   QWidget* parent)
    : QDialog(parent), m_evType(evType)
{
    setObjectName(QStringLiteral("TTimeForm"));
    // Checked once, when the dialog is built. The startup page's warning and tick, and accept(),
    // all use this snapshot.
    m_hasAutostart = autostart::exists(AppInfo::current().title);
    auto* layout = new QVBoxLayout(this);
    m_pages = new QWidget(this);
    m_pages->setObjectName(QStringLiteral("pgKinds"));
    auto* pagesLayout = new QVBoxLayout(m_pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // The build order must stay start, time, periodic, device, shutdown, because the loop below
    // shows the page at position kind - 1.
    buildStartPage();
    buildTimePage();
    buildPeriodicPage();
    buildDevicePage();
    buildShutdownPage();
    layout->addStretch();
    addOkCancel(this, layout);
    installScheduleHelp(this);
    // translateWindow runs after all pages exist so that every caption is covered. The two unit
    // items are translated one by one just below.
    translateWindow(this);
    m_cbUnit->setItemText(0, Translate(m_cbUnit->itemText(0)));
    m_cbUnit->setItemText(1, Translate(m_cbUnit->itemText(1)));
    // Volume labels are the user's own names and are never translated.
    m_cbDrive->addItems(driveNames);
    setWindowTitle(caption.trimmed());

    // Kinds outside 1..5 are clamped, so kind 0 shows the first page and kind 9 the last; exactly
    // one page is visible.
    for (int i = 0; i < pagesLayout->count(); ++i)
        pagesLayout->itemAt(i)->widget()->setVisible(i == std::clamp(evType, 1, 5) - 1);
    // Every widget is filled, not only those on the visible page, so each holds a defined value
    // when fields() reads it.
    showFields(timeCodeFieldsOf(evType, part));
    setMinimumWidth(460);
    adjustSize();
}

// The pause before the run and the once-a-day choice of an untimed event kind.
void TimeForm::addPauseAndOnce(QWidget* page, QVBoxLayout* layout, int evType, const char* names[3],
                               const char* onceText, const char* everyText)
{
    // Fills the slots of kind evType in the per-kind arrays. Ranges and starting values are set
    // later by showFields.
    auto* pause = new QHBoxLayout;
    pause->addWidget(new QLabel(QStringLiteral("[42]Пауза перед запуском"), page));
    m_pause[evType] = new QSpinBox(page);
    m_pause[evType]->setObjectName(QLatin1String(names[0]));
    pause->addWidget(m_pause[evType]);
    pause->addWidget(new QLabel(QStringLiteral("[525]секунд"), page));
    pause->addStretch();
    layout->addLayout(pause);
    // The texts come in as UTF-8 C strings and still carry their markers for translateWindow.
    m_once[evType] = new QRadioButton(QString::fromUtf8(onceText), page);
    m_once[evType]->setObjectName(QLatin1String(names[1]));
    m_every[evType] = new QRadioButton(QString::fromUtf8(everyText), page);
    m_every[evType]->setObjectName(QLatin1String(names[2]));
    layout->addWidget(m_once[evType]);
    layout->addWidget(m_every[evType]);
}

void TimeForm::buildStartPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(m_pages, "tsStart", &layout);
    layout->addWidget(wrappedText(
        page,
        QStringLiteral("[43]Если программа была запущена вместе с первой загрузкой Windows в течении дня, то "
                       "выполнение задания/группы произойдет автоматически. Рекомендуется установить паузу "
                       "перед запуском задания/группы не менее 15 секунд, чтобы успели загрузиться все "
                       "компоненты Windows, службы и т.д.")));
    // The object names must come in the order addPauseAndOnce reads them: pause field, then once
    // button, then every button.
    const char* names[3] = {"edPauseStart", "rbStartFirst", "rbStartEvery"};
    addPauseAndOnce(page, layout, evStartup, names, "[912]Только при первой загрузке Windows в течении дня",
                    "[493]При каждой загрузке Windows");
    m_lblAutostart = wrappedText(
        page,
        QStringLiteral("[494]ВНИМАНИЕ! Tarvel Backup должна автоматически загружаться при старте Windows"));
    m_lblAutostart->setObjectName(QStringLiteral("lblAutostart"));
    QPalette red = m_lblAutostart->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_lblAutostart->setPalette(red);
    QFont bold = m_lblAutostart->font();
    bold.setBold(true);
    m_lblAutostart->setFont(bold);
    m_chkAutostart = new QCheckBox(QStringLiteral("[366]Загружать Tarvel Backup при старте Windows"), page);
    m_chkAutostart->setObjectName(QStringLiteral("chkAutostart"));
    layout->addSpacing(8);
    layout->addWidget(m_lblAutostart);
    layout->addWidget(m_chkAutostart);
    // The warning and the tick appear only when no autostart entry existed at the moment the
    // dialog opened.
    m_lblAutostart->setVisible(!m_hasAutostart);
    m_chkAutostart->setVisible(!m_hasAutostart);
    layout->addStretch();
}

void TimeForm::buildTimePage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(m_pages, "tsTime", &layout);
    layout->addWidget(wrappedText(page, QStringLiteral("[65]Укажите время (часы, минуты)")));
    m_edTime = newTimeEdit(page, "edTime");
    auto* row = new QHBoxLayout;
    row->addWidget(m_edTime);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

void TimeForm::buildPeriodicPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(m_pages, "tsPeriodic", &layout);
    layout->addWidget(wrappedText(page, QStringLiteral("[214]Укажите периодичность в часах или минутах")));
    auto* every = new QHBoxLayout;
    every->addWidget(new QLabel(QStringLiteral("[215]Каждые"), page));
    m_edInterval = new QSpinBox(page);
    m_edInterval->setObjectName(QStringLiteral("edInterval"));
    // The range starts at 1, so a zero period cannot be entered. The upper bound stays
    // maxTimeCodeInterval whichever unit is picked.
    m_edInterval->setRange(1, maxTimeCodeInterval);
    every->addWidget(m_edInterval);
    m_cbUnit = new QComboBox(page);
    m_cbUnit->setObjectName(QStringLiteral("cbUnit"));
    // The item order matters: index 0 is minutes and index 1 is hours, and showFields and fields()
    // both map the hours flag to these indexes.
    m_cbUnit->addItems({QStringLiteral("[526]минут"), QStringLiteral("[527]часов")});
    every->addWidget(m_cbUnit);
    every->addStretch();
    layout->addLayout(every);
    auto* window = new QHBoxLayout;
    m_chkWindow = new QCheckBox(QStringLiteral("[347]в интервале"), page);
    m_chkWindow->setObjectName(QStringLiteral("chkWindow"));
    window->addWidget(m_chkWindow);
    window->addWidget(new QLabel(QStringLiteral("[108]с"), page));
    m_edFrom = newTimeEdit(page, "edFrom");
    window->addWidget(m_edFrom);
    window->addWidget(new QLabel(QStringLiteral("[348]по"), page));
    m_edTo = newTimeEdit(page, "edTo");
    window->addWidget(m_edTo);
    window->addStretch();
    layout->addLayout(window);
    layout->addStretch();
    // setChecked emits toggled only when the state actually changes, so showFields calls
    // windowToggled directly to set the enabled state at the start.
    connect(m_chkWindow, &QCheckBox::toggled, this, &TimeForm::windowToggled);
}

void TimeForm::buildDevicePage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(m_pages, "tsDevice", &layout);
    layout->addWidget(
        wrappedText(page, QStringLiteral("[44]При подключении сменного устройства с заданным именем "
                                         "диска автоматически начнется выполнение задания/группы.")));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("[997]Имя диска"), page), 0, 0);
    m_cbDrive = new QComboBox(page);
    m_cbDrive->setObjectName(QStringLiteral("cbDrive"));
    // Editable with NoInsert: a typed name becomes the current text but is not added to the list.
    m_cbDrive->setEditable(true);
    m_cbDrive->setInsertPolicy(QComboBox::NoInsert);
    m_cbDrive->setMinimumContentsLength(20);
    grid->addWidget(m_cbDrive, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("[42]Пауза перед запуском"), page), 1, 0);
    // The device page lays out its pause and once/every widgets by hand in a grid, but it fills
    // the same array slots that addPauseAndOnce fills for the other untimed kinds.
    m_pause[evDevice] = new QSpinBox(page);
    m_pause[evDevice]->setObjectName(QStringLiteral("edPauseDevice"));
    grid->addWidget(m_pause[evDevice], 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("[525]секунд"), page), 1, 2);
    // An empty stretching column keeps the grid packed to the left.
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    m_once[evDevice] = new QRadioButton(QStringLiteral("[994]Только 1 раз в течении дня"), page);
    m_once[evDevice]->setObjectName(QStringLiteral("rbDeviceOnce"));
    m_every[evDevice] = new QRadioButton(QStringLiteral("[995]Каждый раз при подключении устройства"), page);
    m_every[evDevice]->setObjectName(QStringLiteral("rbDeviceEvery"));
    layout->addWidget(m_once[evDevice]);
    layout->addWidget(m_every[evDevice]);
    layout->addStretch();
}

void TimeForm::buildShutdownPage()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = newPage(m_pages, "tsShutdown", &layout);
    layout->addWidget(wrappedText(
        page, QStringLiteral(
                  "[911]Задание/группа будет выполнена автоматически при попытке выключения ПК или "
                  "перезагрузке. Вы можете указать паузу перед запуском задания, чтобы успели выгрузиться "
                  "из памяти другие программы.")));
    const char* names[3] = {"edPauseShutdown", "rbShutdownFirst", "rbShutdownEvery"};
    addPauseAndOnce(page, layout, evShutdown, names, "[913]Только при первом выключении ПК в течении дня",
                    "[915]При каждом выключении ПК");
    layout->addStretch();
}

void TimeForm::showFields(const TimeCodeFields& fields)
{
    // Limits are set for every untimed kind, including those on hidden pages. Only the dialog's
    // own kind takes the parsed pause and once choice; each other kind gets its kind's initial
    // pause and the once button.
    for (int kind : {int(evStartup), int(evDevice), int(evShutdown)}) {
        const PauseLimits limits = pauseLimits(kind);
        m_pause[kind]->setRange(limits.min, limits.max);
        m_pause[kind]->setValue(kind == m_evType ? fields.pause : limits.initial);
        // Each pair lives on its own page, so each is its own exclusive group.
        auto* group = new QButtonGroup(this);
        group->addButton(m_once[kind]);
        group->addButton(m_every[kind]);
        (kind != m_evType || fields.onlyOnce ? m_once[kind] : m_every[kind])->setChecked(true);
    }
    m_edTime->setTime(fields.time);
    m_edInterval->setValue(fields.interval);
    m_cbUnit->setCurrentIndex(fields.hours ? 1 : 0);
    m_chkWindow->setChecked(fields.window);
    m_edFrom->setTime(fields.from);
    m_edTo->setTime(fields.to);
    windowToggled(fields.window);
    // On an editable combo, setCurrentText shows the name even when it is not among the listed
    // drives.
    m_cbDrive->setCurrentText(fields.device);
}

void TimeForm::windowToggled(bool on)
{
    m_edFrom->setEnabled(on);
    m_edTo->setEnabled(on);
}

TimeCodeFields TimeForm::fields() const
{
    // Starts from the kind's defaults and then reads every widget. Which of these fields count for
    // the kind is decided by timeCodeProblem and timeCodePart.
    TimeCodeFields f = defaultTimeCodeFields(m_evType);
    // Guards the array lookup, because the slots of the timed kinds stay null.
    if (m_evType == evStartup || m_evType == evDevice || m_evType == evShutdown) {
        f.pause = m_pause[m_evType]->value();
        f.onlyOnce = m_once[m_evType]->isChecked();
    }
    f.time = m_edTime->time();
    f.interval = m_edInterval->value();
    f.hours = m_cbUnit->currentIndex() == 1;
    f.window = m_chkWindow->isChecked();
    f.from = m_edFrom->time();
    f.to = m_edTo->time();
    f.device = m_cbDrive->currentText();
    return f;
}

void TimeForm::accept()
{
    // Validation runs before the part is built. After a refusal, m_part keeps its earlier value
    // and the dialog stays open.
    const TimeCodeFields f = fields();
    const QString problem = timeCodeProblem(m_evType, f);
    if (!problem.isEmpty()) {
        warn(this, problem);
        // A refused periodic code puts the focus on the window start; a refused code of any other
        // kind puts it on the drive name.
        if (m_evType == evPeriodic)
            m_edFrom->setFocus();
        else
            m_cbDrive->setFocus();
        return;
    }
    m_part = timeCodePart(m_evType, f);
    // The entry is created only when the tick is set and no entry existed when the dialog opened.
    if (m_evType == evStartup && m_chkAutostart->isChecked() && !m_hasAutostart) {
        // The event is kept even when the entry cannot be written: the user is told and can
        // start the program with the session by other means.
        const QString error =
            autostart::create(AppInfo::current().title, QCoreApplication::applicationFilePath(),
                              Translate(QStringLiteral("[704]Программа резервного копирования файлов")));
        // An empty result means the entry was written; otherwise it holds the error text that is
        // shown.
        if (!error.isEmpty())
            showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), error, MessageIcon::Error);
    }
    QDialog::accept();
}

QStringList TimeForm::deviceNameChoices(const MountTableSource& source)
{
    QStringList names;
    for (const DriveInfo& drive : readDrives(source)) {
        // Removable volumes qualify by their kind alone. Fixed volumes qualify only when they are
        // not mounted at the root and the source reports a label for their device.
        const bool removable = drive.kind == DriveKind::Removable;
        const bool labelledFixed = drive.kind == DriveKind::Fixed && drive.mountPoint != u"/" &&
                                   !source.deviceLabel(drive.device).isEmpty();
        // Volumes without a label are skipped in both cases, because the label is the name that is
        // offered.
        if ((removable || labelledFixed) && !drive.label.isEmpty())
            names.push_back(drive.label);
    }
    // removeDuplicates drops only exact repeats, so "Backup" and "backup" both stay, next to each
    // other after the case-insensitive sort.
    names.sort(Qt::CaseInsensitive);
    names.removeDuplicates();
    return names;
}

} // namespace tb::ui
