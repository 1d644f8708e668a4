// The run conditions and the external programs pages of the task editor.
#include "ui/editor/TaskOptionPages.h"

#include "base/Translator.h"
#include "engine/RunConditions.h"
#include "platform/Ping.h"
#include "ui/Dialogs.h"
#include "ui/editor/OptionPageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace tb::ui {

using namespace options;

namespace {

// Builds the narrow "..." button that opens a file or folder dialog; its fixed width is the text's
// advance plus 24 pixels of padding, so it stays small whatever the font.
QPushButton* browseButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    return button;
}

// A field with its browse button in one row.
QWidget* withBrowse(QWidget* parent, QLineEdit* edit, QPushButton* button)
{
    // Moves the field and its button onto one new row widget with no margins. The field gets
    // stretch 1, so it takes all the spare width and the button keeps its fixed width.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    edit->setParent(row);
    button->setParent(row);
    layout->addWidget(edit, 1);
    layout->addWidget(button);
    return row;
}

// The run conditions page has three optional conditions: a file or folder that exists or does not,
// a host that answers a ping, and a process that is running or not. Each condition's controls work
// only while its check box is ticked. A ping test can run on a worker thread while the page stays
// usable.
class ConditionsPage final : public TaskOptionPage {
public:
    // Each condition is built the same way. A check box comes first, then a box indented 20 pixels
    // that holds the condition's controls. updateControls enables or disables each box as a whole.
    explicit ConditionsPage(QWidget* parent) : TaskOptionPage(parent)
    {
        setObjectName(QStringLiteral("tsConditions"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(explanation(
            this, QStringLiteral("[418]Задание выполняется, только если выполнены все отмеченные условия.")));

        // File or folder.
        m_chkCondFileFolder = checkBox(this, "chkCondFileFolder", QStringLiteral("[419] Выполнять задание только если ... "));
        layout->addWidget(m_chkCondFileFolder);
        m_fileBox = new QWidget(this);
        auto* fileRow = new QHBoxLayout(m_fileBox);
        fileRow->setContentsMargins(20, 0, 0, 0);
        m_cbObject = combo(m_fileBox, "cbObject", {QStringLiteral("[425]Файл"), QStringLiteral("[405]Папка")});
        m_edObjectPath = lineEdit(m_fileBox, "edObjectPath", 253);
        m_edObjectPath->setAccessibleName(QStringLiteral("[419] Выполнять задание только если ... "));
        auto* browseObject = browseButton(m_fileBox, "btnBrowseObject");
        m_cbExists = combo(m_fileBox, "cbExists", {QStringLiteral("[426]Существует"), QStringLiteral("[427]Не существует")});
        fileRow->addWidget(m_cbObject);
        fileRow->addWidget(withBrowse(m_fileBox, m_edObjectPath, browseObject), 1);
        fileRow->addWidget(m_cbExists);
        layout->addWidget(m_fileBox);

        // Host.
        m_chkCondHost = checkBox(this, "chkCondHost",
                                 QStringLiteral("[420] Выполнять задание только если доступна машина (Ping)"));
        layout->addWidget(m_chkCondHost);
        m_hostBox = new QWidget(this);
        auto* hostGrid = new QGridLayout(m_hostBox);
        hostGrid->setContentsMargins(20, 0, 0, 0);
        m_edHost = lineEdit(m_hostBox, "edHost", 253);
        m_edHost->setAccessibleName(QStringLiteral("[420] Выполнять задание только если доступна машина (Ping)"));
        m_edHost->setAccessibleDescription(QStringLiteral("[416](имя комп, IP-адрес или имя хоста в Internet)"));
        hostGrid->addWidget(m_edHost, 0, 0, 1, 5);
        auto* hostHint = new QLabel(QStringLiteral("[416](имя комп, IP-адрес или имя хоста в Internet)"), m_hostBox);
        hostGrid->addWidget(hostHint, 1, 0, 1, 5);
        hostGrid->addWidget(new QLabel(QStringLiteral("[699]Число пакетов"), m_hostBox), 2, 0);
        m_spnPingCount = spin(m_hostBox, "spnPingCount", 1, 50, 4);
        m_spnPingCount->setAccessibleName(QStringLiteral("[699]Число пакетов"));
        hostGrid->addWidget(m_spnPingCount, 2, 1);
        hostGrid->addWidget(new QLabel(QStringLiteral("[25]Таймаут"), m_hostBox), 2, 2);
        m_spnPingTimeout = spin(m_hostBox, "spnPingTimeout", 1, 200, 10);
        m_spnPingTimeout->setAccessibleName(QStringLiteral("[25]Таймаут"));
        hostGrid->addWidget(m_spnPingTimeout, 2, 3);
        hostGrid->addWidget(new QLabel(QStringLiteral("[525]секунд"), m_hostBox), 2, 4);
        m_btnTestPing = new QPushButton(QStringLiteral("[411]Проверить"), m_hostBox);
        m_btnTestPing->setObjectName(QStringLiteral("btnTestPing"));
        hostGrid->addWidget(m_btnTestPing, 3, 0);
        m_lblPingWait = new QLabel(m_hostBox);
        m_lblPingWait->setObjectName(QStringLiteral("lblPingWait"));
        hostGrid->addWidget(m_lblPingWait, 3, 1, 1, 4);
        hostGrid->setColumnStretch(5, 1);
        layout->addWidget(m_hostBox);

        // Process.
        m_chkCondApp = checkBox(this, "chkCondApp", QStringLiteral("[422] Выполнять задание только если приложение (процесс)"));
        layout->addWidget(m_chkCondApp);
        m_appBox = new QWidget(this);
        auto* appRow = new QHBoxLayout(m_appBox);
        appRow->setContentsMargins(20, 0, 0, 0);
        m_edApplication = lineEdit(m_appBox, "edApplication", 253);
        m_edApplication->setAccessibleName(QStringLiteral("[422] Выполнять задание только если приложение (процесс)"));
        auto* browseApp = browseButton(m_appBox, "btnBrowseApplication");
        m_rbRunningApp = radio(m_appBox, "rbRunningApp", QStringLiteral("[424]запущено"));
        m_rbNoRunningApp = radio(m_appBox, "rbNoRunningApp", QStringLiteral("[423]не запущено"));
        m_rbRunningApp->setChecked(true);
        appRow->addWidget(withBrowse(m_appBox, m_edApplication, browseApp), 1);
        appRow->addWidget(m_rbRunningApp);
        appRow->addWidget(m_rbNoRunningApp);
        layout->addWidget(m_appBox);
        layout->addStretch();

        // Any tick change runs updateControls again, so each box follows its own check box.
        for (QCheckBox* c : {m_chkCondFileFolder, m_chkCondHost, m_chkCondApp})
            connect(c, &QCheckBox::toggled, this, [this] { updateControls(); });
        connect(browseObject, &QPushButton::clicked, this, [this] { browseObjectPath(); });
        // The chosen path is cut to its file name, e.g. "C:/Tools/app.exe" becomes "app.exe". A
        // cancelled dialog returns "" and leaves the field as it was.
        connect(browseApp, &QPushButton::clicked, this, [this] {
            const QString file = QFileDialog::getOpenFileName(this, {}, m_edApplication->text());
            // The condition compares the process's file name only.
            if (!file.isEmpty())
                m_edApplication->setText(QFileInfo(file).fileName());
        });
        connect(m_btnTestPing, &QPushButton::clicked, this, [this] { testPing(); });
        // The last call makes the enabled state of the boxes match the check boxes as the page
        // starts.
        translateWindow(this);
        updateControls();
    }

    // A running ping test must end before the page goes away, because destroying a running QThread
    // aborts the program. The flag asks the probe to stop early, and wait() blocks until the
    // worker has returned. The worker then posts nothing, because it checks the same flag.
    ~ConditionsPage() override
    {
        if (m_pingThread) {
            m_pingCancel->store(true);
            m_pingThread->wait();
        }
    }

    void load(const QVariantMap& row) override
    {
        // Each setChecked here may fire toggled and call updateControls. The call at the end
        // covers rows where no tick changed.
        m_chkCondFileFolder->setChecked(flag(row, "IsCondFileFolder"));
        setIndex(m_cbObject, number(row, "CondObjType", 0));
        m_edObjectPath->setText(text(row, "CondPath"));
        setIndex(m_cbExists, number(row, "CondExists", 0));
        m_chkCondHost->setChecked(flag(row, "IsCondHost"));
        m_edHost->setText(text(row, "Host"));
        const PingSettings ping = parsePingSettings(text(row, "PingSettings"));
        m_spnPingCount->setValue(ping.count);
        m_spnPingTimeout->setValue(ping.timeoutSeconds);
        m_chkCondApp->setChecked(flag(row, "IsCondApp"));
        m_edApplication->setText(text(row, "App"));
        (number(row, "RunningType", 0) == 1 ? m_rbNoRunningApp : m_rbRunningApp)->setChecked(true);
        updateControls();
    }

    // Checks the conditions in page order and warns on the first ticked condition whose text is
    // blank after trimming. It returns false at that point, so only one warning shows at a time.
    bool check() override
    {
        if (m_chkCondFileFolder->isChecked() && m_edObjectPath->text().trimmed().isEmpty()) {
            // Index 1 of the object combo is the folder (browseObjectPath opens a folder dialog
            // for it), so the warning names a folder path; any other index names a file path.
            warn(m_edObjectPath, Translate(m_cbObject->currentIndex() == 1 ? QStringLiteral("[472]Не указан путь к папке!")
                                                                          : QStringLiteral("[471]Не указан путь к файлу!")));
            return false;
        }
        if (m_chkCondHost->isChecked() && m_edHost->text().trimmed().isEmpty()) {
            warn(m_edHost, Translate(QStringLiteral("[473]Не указан IP-адрес или имя машины!")));
            return false;
        }
        if (m_chkCondApp->isChecked() && m_edApplication->text().trimmed().isEmpty()) {
            warn(m_edApplication, Translate(QStringLiteral("[474]Не указано имя файла программы!")));
            return false;
        }
        return true;
    }

    // Each flag is always written. A condition's details are written only while it is ticked, so
    // the keys of an unticked condition keep whatever columns already held.
    void save(QVariantMap& columns) const override
    {
        columns[QStringLiteral("IsCondFileFolder")] = m_chkCondFileFolder->isChecked();
        if (m_chkCondFileFolder->isChecked()) {
            columns[QStringLiteral("CondObjType")] = m_cbObject->currentIndex();
            columns[QStringLiteral("CondPath")] = m_edObjectPath->text().trimmed();
            columns[QStringLiteral("CondExists")] = m_cbExists->currentIndex();
        }
        columns[QStringLiteral("IsCondHost")] = m_chkCondHost->isChecked();
        if (m_chkCondHost->isChecked()) {
            columns[QStringLiteral("Host")] = m_edHost->text().trimmed();
            // Stored as "count:timeout"; the defaults 4 packets and 10 seconds give "4:10". load
            // reads it back through parsePingSettings.
            columns[QStringLiteral("PingSettings")] =
                QStringLiteral("%1:%2").arg(m_spnPingCount->value()).arg(m_spnPingTimeout->value());
        }
        columns[QStringLiteral("IsCondApp")] = m_chkCondApp->isChecked();
        if (m_chkCondApp->isChecked()) {
            columns[QStringLiteral("App")] = m_edApplication->text().trimmed();
            columns[QStringLiteral("RunningType")] = m_rbNoRunningApp->isChecked() ? 1 : 0;
        }
    }

    // Both pages of this file use the same help topic and no anchor.
    QString helpTopic() const override { return QStringLiteral("AdditionalTaskProperties"); }
    QString helpAnchor() const override { return {}; }

private:
    void updateControls()
    {
        m_fileBox->setEnabled(m_chkCondFileFolder->isChecked());
        m_hostBox->setEnabled(m_chkCondHost->isChecked());
        m_appBox->setEnabled(m_chkCondApp->isChecked());
        // m_pingThread is non-null only while a test runs, so the test button stays disabled until
        // pingDone clears it. The button sits inside m_hostBox, so it is also disabled while the
        // host condition is unticked.
        m_btnTestPing->setEnabled(!m_pingThread);
    }

    void browseObjectPath()
    {
        const QString current = m_edObjectPath->text().trimmed();
        // The object combo decides the dialog: index 1 asks for a folder, any other index asks for
        // a file. The current text is the dialog's starting point.
        const QString chosen = m_cbObject->currentIndex() == 1 ? QFileDialog::getExistingDirectory(this, {}, current)
                                                               : QFileDialog::getOpenFileName(this, {}, current);
        if (!chosen.isEmpty())
            m_edObjectPath->setText(chosen);
    }

    // One echo request with the timeout shown, on a worker thread; the answer comes back through
    // the page's event queue.
    void testPing()
    {
        const QString host = m_edHost->text().trimmed();
        if (host.isEmpty()) {
            warn(m_edHost, Translate(QStringLiteral("[473]Не указан IP-адрес или имя машины!")));
            return;
        }
        // A second click while a test is still running does nothing.
        if (m_pingThread)
            return;
        m_lblPingWait->setText(Translate(QStringLiteral("[80]Пожалуйста, подождите ...")));
        m_btnTestPing->setEnabled(false);
        // The spin box holds seconds and the probe takes milliseconds, e.g. 10 becomes 10000.
        const int timeoutMs = m_spnPingTimeout->value() * 1000;
        // Each test gets a fresh flag. The worker holds its own shared copy, so the flag stays
        // valid for as long as the worker needs it.
        m_pingCancel = std::make_shared<std::atomic<bool>>(false);
        const auto cancel = m_pingCancel;
        QPointer<ConditionsPage> self(this);
        // The lambda captures the host, timeout, flag and QPointer by value. It reads no widget,
        // so it never touches the GUI from the worker thread.
        m_pingThread.reset(QThread::create([=] {
            const ping::Result answer = ping::echo(host, timeoutMs, 1, [cancel] { return cancel->load(); });
            // Once cancelled (only the destructor sets the flag), the worker returns without
            // posting a result.
            if (cancel->load())
                return;
            // The result is queued to the page's thread. The QPointer is checked when the call is
            // delivered, so a page deleted in the meantime is skipped.
            QMetaObject::invokeMethod(
                self, [self, host, answer] { if (self) self->pingDone(host, answer.answered); }, Qt::QueuedConnection);
        }));
        m_pingThread->start();
    }

    // Runs on the page's thread after a test has finished. It resets the busy state first and only
    // then shows the result.
    void pingDone(const QString& host, bool answered)
    {
        // The worker may still be returning after it posted the result. Waiting first keeps the
        // reset from destroying a QThread that is still running.
        m_pingThread->wait();
        m_pingThread.reset();
        m_lblPingWait->clear();
        updateControls();
        // answered comes from the probe's result for the single request sent in testPing.
        if (answered)
            showMessage(this, u' ' + Translate(QStringLiteral("[170] Готово!")),
                        formatText(Translate(QStringLiteral("[682]Машина \"%s\" доступна.")), {host}),
                        MessageIcon::Information);
        else
            warn(m_edHost, formatText(Translate(QStringLiteral("[795]Машина \"%s\" недоступна.")), {host}));
    }

    QCheckBox* m_chkCondFileFolder = nullptr;
    QWidget* m_fileBox = nullptr;
    QComboBox* m_cbObject = nullptr;
    QLineEdit* m_edObjectPath = nullptr;
    QComboBox* m_cbExists = nullptr;
    QCheckBox* m_chkCondHost = nullptr;
    QWidget* m_hostBox = nullptr;
    QLineEdit* m_edHost = nullptr;
    QSpinBox* m_spnPingCount = nullptr;
    QSpinBox* m_spnPingTimeout = nullptr;
    QPushButton* m_btnTestPing = nullptr;
    QLabel* m_lblPingWait = nullptr;
    QCheckBox* m_chkCondApp = nullptr;
    QWidget* m_appBox = nullptr;
    QLineEdit* m_edApplication = nullptr;
    QRadioButton* m_rbRunningApp = nullptr;
    QRadioButton* m_rbNoRunningApp = nullptr;
    // Owns the running test's thread; null while idle, which also acts as the busy flag for the
    // button.
    std::unique_ptr<QThread> m_pingThread;
    // Shared with the worker so that the destructor can ask it to stop.
    std::shared_ptr<std::atomic<bool>> m_pingCancel;
};

// The controls of one external program (before or after the run).
struct ProgramControls {
    // Ticks whether this program runs at all and enables `box`, which holds all the other
    // controls.
    QCheckBox* chkNeed = nullptr;
    QWidget* box = nullptr;
    QLineEdit* edCommand = nullptr;
    QRadioButton* rbWait = nullptr;
    QRadioButton* rbLimit = nullptr;
    // Stays null for the program before the run, so loadLimit and limitOf must handle its absence.
    QRadioButton* rbDontWait = nullptr; // the program after the run only
    QSpinBox* spnLimit = nullptr;
    QCheckBox* chkPause = nullptr;
    QSpinBox* spnPause = nullptr;
    // Null for the program after the run; only m_before's is created, read and saved.
    QCheckBox* chkBreak = nullptr; // the program before the run only
};

// The external programs page has one program run before the backup and one after. Each has a
// command line, a wait mode and an optional pause. Both are kept in ProgramControls, so load,
// check, save and updateControls can treat them alike.
class ProgramsPage final : public TaskOptionPage {
public:
    // The program before the run uses grid rows 0–1 for its command, then wait (2), limit (3),
    // pause (4) and break (5). The program after the run puts the pause first (0), then the
    // command (1–2), wait (3), limit (4) and don't-wait (5).
    explicit ProgramsPage(QWidget* parent) : TaskOptionPage(parent)
    {
        setObjectName(QStringLiteral("tsPrograms"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(explanation(
            this, QStringLiteral("[431]Задание может запускать внешние приложения перед резервным копированием и после него.")));

        // Before the run.
        ProgramControls& a = m_before;
        a.chkNeed = checkBox(this, "chkNeedExecute_1", QStringLiteral("[441] Запустить перед выполнением задания"));
        layout->addWidget(a.chkNeed);
        a.box = new QWidget(this);
        auto* gridA = new QGridLayout(a.box);
        gridA->setContentsMargins(20, 0, 0, 0);
        commandRow(a, gridA, 0, "edExecuteCommand_1", "btnBrowseCommand_1");
        a.rbWait = radio(a.box, "rbWaitExecute_1", QStringLiteral("[438]Ожидать завершения работы внешнего приложения"));
        a.rbLimit = radio(a.box, "rbLimitExecute_1", QStringLiteral("[439]Ожидать завершения не более чем"));
        a.spnLimit = spin(a.box, "spnLimitExecute_1", 1, 65000, 30);
        // The program before the run starts on a limited wait of 30 seconds.
        a.rbLimit->setChecked(true);
        gridA->addWidget(a.rbWait, 2, 0, 1, 3);
        secondsRow(gridA, 3, a.rbLimit, a.spnLimit);
        a.chkPause = checkBox(a.box, "chkPauseAfterExecute_1", QStringLiteral("[437]Пауза после завершения внешнего приложения"));
        a.spnPause = spin(a.box, "spnPauseAfterExecute_1", 1, 65000, 5);
        secondsRow(gridA, 4, a.chkPause, a.spnPause);
        a.chkBreak = checkBox(a.box, "chkBreakIfNoExecute_1",
                              QStringLiteral("[440]Не выполнять задание, если запуск внешего приложения не удался"));
        gridA->addWidget(a.chkBreak, 5, 0, 1, 3);
        gridA->setColumnStretch(1, 1);
        layout->addWidget(a.box);

        // After the run.
        ProgramControls& b = m_after;
        b.chkNeed = checkBox(this, "chkNeedExecute_2", QStringLiteral("[444] Запустить после выполнения задания "));
        layout->addWidget(b.chkNeed);
        b.box = new QWidget(this);
        auto* gridB = new QGridLayout(b.box);
        gridB->setContentsMargins(20, 0, 0, 0);
        b.chkPause = checkBox(b.box, "chkPauseBeforeExecute_2", QStringLiteral("[443]Пауза перед запуском внешнего приложения"));
        b.spnPause = spin(b.box, "spnPauseBeforeExecute_2", 1, 65000, 1);
        secondsRow(gridB, 0, b.chkPause, b.spnPause);
        commandRow(b, gridB, 1, "edExecuteCommand_2", "btnBrowseCommand_2");
        b.rbWait = radio(b.box, "rbWaitExecute_2", QStringLiteral("[438]Ожидать завершения работы внешнего приложения"));
        b.rbLimit = radio(b.box, "rbLimitExecute_2", QStringLiteral("[439]Ожидать завершения (не более чем)"));
        b.spnLimit = spin(b.box, "spnLimitExecute_2", 1, 65000, 30);
        b.rbDontWait = radio(b.box, "rbDontWait", QStringLiteral("[903]Не ожидать завершения работы внешнего приложения"));
        // The program after the run starts on not waiting at all.
        b.rbDontWait->setChecked(true);
        gridB->addWidget(b.rbWait, 3, 0, 1, 3);
        secondsRow(gridB, 4, b.rbLimit, b.spnLimit);
        gridB->addWidget(b.rbDontWait, 5, 0, 1, 3);
        gridB->setColumnStretch(1, 1);
        layout->addWidget(b.box);
        layout->addStretch();

        // Only the limit radio is watched among the radios. Any change of choice within an
        // exclusive group either checks or unchecks it, and that is enough to enable or disable
        // the limit's spin box.
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(a.chkNeed), static_cast<QAbstractButton*>(a.rbLimit),
                                        static_cast<QAbstractButton*>(a.chkPause), static_cast<QAbstractButton*>(b.chkNeed),
                                        static_cast<QAbstractButton*>(b.rbLimit), static_cast<QAbstractButton*>(b.chkPause)})
            connect(button, &QAbstractButton::toggled, this, [this] { updateControls(); });
        translateWindow(this);
        updateControls();
    }

    void load(const QVariantMap& row) override
    {
        m_before.chkNeed->setChecked(flag(row, "NeedExecute_1"));
        m_before.edCommand->setText(text(row, "ExecuteCommand_1"));
        // With no stored value the program before the run falls back to 30, a limited wait of 30
        // seconds.
        loadLimit(m_before, number(row, "LimitExecute_1", 30));
        loadPause(m_before, number(row, "PauseAfterExecute_1", 0), 5);
        m_before.chkBreak->setChecked(flag(row, "BreakIfNoExecute_1"));
        m_after.chkNeed->setChecked(flag(row, "NeedExecute_2"));
        m_after.edCommand->setText(text(row, "ExecuteCommand_2"));
        // With no stored value the program after the run falls back to -1, which selects "don't
        // wait".
        loadLimit(m_after, number(row, "LimitExecute_2", -1));
        loadPause(m_after, number(row, "PauseBeforeExecute_2", 0), 1);
        updateControls();
    }

    bool check() override
    {
        // Checks the program before the run first and stops at the first ticked program whose
        // command line is blank.
        for (const ProgramControls* p : {&m_before, &m_after}) {
            if (p->chkNeed->isChecked() && p->edCommand->text().trimmed().isEmpty()) {
                warn(p->edCommand,
                     Translate(QStringLiteral("[475]Не указана командная строка для запуска внешнего приложения!")));
                return false;
            }
        }
        return true;
    }

    void save(QVariantMap& columns) const override
    {
        columns[QStringLiteral("NeedExecute_1")] = m_before.chkNeed->isChecked();
        // Details are saved only for a ticked program; an unticked one writes just its flag.
        if (m_before.chkNeed->isChecked()) {
            columns[QStringLiteral("ExecuteCommand_1")] = m_before.edCommand->text().trimmed();
            columns[QStringLiteral("LimitExecute_1")] = limitOf(m_before);
            columns[QStringLiteral("PauseAfterExecute_1")] = pauseOf(m_before);
            columns[QStringLiteral("BreakIfNoExecute_1")] = m_before.chkBreak->isChecked();
        }
        columns[QStringLiteral("NeedExecute_2")] = m_after.chkNeed->isChecked();
        if (m_after.chkNeed->isChecked()) {
            columns[QStringLiteral("ExecuteCommand_2")] = m_after.edCommand->text().trimmed();
            columns[QStringLiteral("LimitExecute_2")] = limitOf(m_after);
            columns[QStringLiteral("PauseBeforeExecute_2")] = pauseOf(m_after);
        }
    }

    QString helpTopic() const override { return QStringLiteral("AdditionalTaskProperties"); }
    QString helpAnchor() const override { return {}; }

private:
    // Takes two grid rows: the caption at `row` and the field with its browse button at row + 1.
    void commandRow(ProgramControls& p, QGridLayout* grid, int row, const char* editName, const char* buttonName)
    {
        grid->addWidget(new QLabel(QStringLiteral("[433]Строка запуска"), p.box), row, 0, 1, 3);
        p.edCommand = lineEdit(p.box, editName, 253);
        p.edCommand->setToolTip(QStringLiteral("[435] Командная строка с параметрами "));
        p.edCommand->setAccessibleName(QStringLiteral("[433]Строка запуска"));
        QPushButton* button = browseButton(p.box, buttonName);
        button->setToolTip(QStringLiteral("[436] Указать путь к внешнему приложению "));
        grid->addWidget(withBrowse(p.box, p.edCommand, button), row + 1, 0, 1, 3);
        QLineEdit* edit = p.edCommand;
        connect(button, &QPushButton::clicked, this, [this, edit] {
            const QString file = QFileDialog::getOpenFileName(this);
            if (file.isEmpty())
                return;
            // A path with blanks is quoted so that the command line keeps it whole.
            edit->setText(file.contains(u' ') ? u'"' + file + u'"' : file);
        });
    }

    // Puts the choice, its spin box and a seconds label on one line spanning three columns. The
    // label's parent is the choice's parent box, and the grid takes ownership of the new layout.
    void secondsRow(QGridLayout* grid, int row, QAbstractButton* choice, QSpinBox* seconds)
    {
        seconds->setAccessibleName(choice->text()); // translated with the page
        QWidget* box = choice->parentWidget();
        auto* line = new QHBoxLayout;
        line->addWidget(choice);
        line->addWidget(seconds);
        line->addWidget(new QLabel(QStringLiteral("[525]секунд"), box));
        line->addStretch();
        grid->addLayout(line, row, 0, 1, 3);
    }

    // 0 means wait without a limit. A negative value means don't wait, but only where that radio
    // exists. Anything else becomes a limited wait. Example: -1 on the program before the run has
    // no don't-wait radio, so it selects the limit radio with 30 seconds; 45 selects the limit
    // radio with 45.
    static void loadLimit(ProgramControls& p, int limit)
    {
        if (limit == 0)
            p.rbWait->setChecked(true);
        else if (limit < 0 && p.rbDontWait)
            p.rbDontWait->setChecked(true);
        else {
            p.rbLimit->setChecked(true);
            p.spnLimit->setValue(limit > 0 ? limit : 30);
        }
    }
    // A positive value ticks the pause and shows that value. 0 or less unticks it and shows
    // byDefault, e.g. PauseAfterExecute_1 = 0 shows an unticked 5.
    static void loadPause(ProgramControls& p, int seconds, int byDefault)
    {
        p.chkPause->setChecked(seconds > 0);
        p.spnPause->setValue(seconds > 0 ? seconds : byDefault);
    }
    // The reverse of loadLimit: wait gives 0, the limit radio gives the spin box value, and -1 is
    // returned only when neither of those two radios is checked.
    static int limitOf(const ProgramControls& p)
    {
        if (p.rbWait->isChecked())
            return 0;
        if (p.rbLimit->isChecked())
            return p.spnLimit->value();
        return -1;
    }
    // An unticked pause saves 0, which loadPause reads back as unticked.
    static int pauseOf(const ProgramControls& p) { return p.chkPause->isChecked() ? p.spnPause->value() : 0; }

    // A program's whole box follows its check box. Inside the box, the limit and pause spin boxes
    // follow their own radio and check box.
    void updateControls()
    {
        for (ProgramControls* p : {&m_before, &m_after}) {
            p->box->setEnabled(p->chkNeed->isChecked());
            p->spnLimit->setEnabled(p->rbLimit->isChecked());
            p->spnPause->setEnabled(p->chkPause->isChecked());
        }
    }

    // Built in the constructor; every pointer in m_before is set except rbDontWait.
    ProgramControls m_before;
    ProgramControls m_after;
};

} // namespace

// Creates the page as a child of parent, so the parent's widget tree owns it when parent is set.
TaskOptionPage* makeConditionsPage(QWidget* parent)
{
    return new ConditionsPage(parent);
}

TaskOptionPage* makeProgramsPage(QWidget* parent)
{
    return new ProgramsPage(parent);
}

} // namespace tb::ui
