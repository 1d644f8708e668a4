// The notification page of the task editor: e-mail, network message and on-screen message.
#include "ui/editor/TaskOptionPages.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "mail/Mail.h"
#include "mail/NetMessage.h"
#include "mail/Translit.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/OptionPageParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace tb::ui {

using namespace options;

namespace {

// The entries of notifyConditions() by their meaning.
constexpr int kNotifyOnErrors = 2;

// The stored value is the index in this list: save writes currentIndex, so 0 turns a channel off
// and any index above 0 turns it on; kNotifyOnErrors is the index of the third entry.
QStringList notifyConditions()
{
    return {QStringLiteral("[516]Не уведомлять"), QStringLiteral("[634]Уведомлять в любом случае"),
            QStringLiteral("[796]Уведомлять только в случае ошибок"),
            QStringLiteral("[636]Уведомлять в случае ошибок/предупреждений")};
}

// The report languages: the program language, English and transliteration when the program
// speaks Russian; otherwise English alone.
QStringList reportLanguages()
{
    // The index is stored as the report language. In a Russian program 1 is English and 2
    // transliteration, matching reportText; elsewhere only index 0 exists.
    if (translator().currentLanguageCode() == u"ru")
        return {QStringLiteral("[691]Русский"), QStringLiteral("[822]Английский"),
                QStringLiteral("[823]Транслитерация (РУС -> LAT)")};
    return {QStringLiteral("[822]Английский")};
}

// The password of a damaged column (not the scrambled form) loads as empty: the check then asks
// for it again instead of the editor failing to open.
QString storedPassword(const QString& scrambled)
{
    try {
        return unscramblePassword(scrambled);
    } catch (const ZKError&) {
        return {};
    }
}

// A caption; with `field` it is the field's label, which also names the field to screen readers.
QLabel* caption(QWidget* parent, const QString& text, QWidget* field = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Only captions with a field get a buddy; plain ones, such as the unit after the spin box or
    // the test status labels, stay unlinked.
    if (field)
        label->setBuddy(field);
    return label;
}

// The three widgets of one report, detailed or short. report() builds them; loadReport,
// saveReport, checkEmail and updateControls read them.
struct Report {
    QCheckBox* chk = nullptr;
    QLineEdit* edRecipients = nullptr;
    QComboBox* cbLanguage = nullptr;
};

// The outcome of a test sending: sent, or the reason why not.
struct TestOutcome {
    bool ok = false;
    QString error;
};

// One test mail: to the recipients of a report, in its language.
struct TestMail {
    QString recipients;
    int language = 0;
    QString body; // "[N]text"
};

// A text of a test mail in a report language of the list: the program's own, English, or the
// Russian text in Latin letters. A program that speaks another language offers English alone.
QString reportText(const QString& text, int language)
{
    // Outside a Russian program the language index is ignored and the text goes out in the
    // program's current language.
    if (translator().currentLanguageCode() != u"ru")
        return Translate(text);
    // Index 1 forces English and 2 translates to Russian and then transliterates to Latin letters;
    // 0 and any other index use the program language.
    switch (language) {
    case 1:
        return Translate(text, QStringLiteral("en"));
    case 2:
        return mail::translit(Translate(text, QStringLiteral("ru")));
    default:
        return Translate(text);
    }
}

QString doneCaption()
{
    // The leading space matches the error captions built in the test callbacks.
    return u' ' + Translate(QStringLiteral("[170]Готово!"));
}

class NotificationPage final : public TaskOptionPage {
public:
    // m_group chooses the subject template, the help topic and the screen default in load.
    // netSendCommand is called only when a network test runs.
    NotificationPage(QWidget* parent, bool group, std::function<QString()> netSendCommand)
        : TaskOptionPage(parent), m_group(group), m_netSendCommand(std::move(netSendCommand))
    {
        setObjectName(QStringLiteral("tsNotification"));
        auto* layout = new QVBoxLayout(this);
        m_tabs = new QTabWidget(this);
        m_tabs->setObjectName(QStringLiteral("pgNotification"));
        layout->addWidget(m_tabs);

        // E-mail.
        m_tabEmail = new QWidget(m_tabs);
        auto* grid = new QGridLayout(m_tabEmail);
        grid->addWidget(caption(m_tabEmail, QStringLiteral("[452]Условие уведомления")), 0, 0);
        m_cbNotifyType = combo(m_tabEmail, "cbNotifyType", notifyConditions());
        grid->addWidget(m_cbNotifyType, 0, 1, 1, 3);

        m_emailBox = new QWidget(m_tabEmail);
        auto* mail = new QGridLayout(m_emailBox);
        mail->setContentsMargins(0, 0, 0, 0);
        m_edSubject = lineEdit(m_emailBox, "edSubject", 149);
        mail->addWidget(caption(m_emailBox, QStringLiteral("[703]Тема сообщения"), m_edSubject), 0, 0);
        // Set here so a page that is never loaded still shows a template; load replaces it with
        // the stored subject or this same default.
        m_edSubject->setText(defaultSubject());
        auto* subjectHelp = new QPushButton(QStringLiteral("?"), m_emailBox);
        subjectHelp->setObjectName(QStringLiteral("btnSubjectHelp"));
        subjectHelp->setToolTip(QStringLiteral("[134]Справка"));
        subjectHelp->setFixedWidth(subjectHelp->sizeHint().height() + 8);
        mail->addWidget(m_edSubject, 0, 1, 1, 4);
        mail->addWidget(subjectHelp, 0, 5);
        m_edFromEmail = lineEdit(m_emailBox, "edFromEmail", 100);
        mail->addWidget(caption(m_emailBox, QStringLiteral("E-mail"), m_edFromEmail), 1, 0);
        mail->addWidget(m_edFromEmail, 1, 1, 1, 5);
        m_edSMTPhost = lineEdit(m_emailBox, "edSMTPhost", 100);
        mail->addWidget(caption(m_emailBox, QStringLiteral("SMTP"), m_edSMTPhost), 2, 0);
        mail->addWidget(m_edSMTPhost, 2, 1, 1, 3);
        m_edSMTPport = lineEdit(m_emailBox, "edSMTPport", 5);
        mail->addWidget(caption(m_emailBox, QStringLiteral("Port"), m_edSMTPport), 2, 4);
        // Same default as load uses for a row without SMTPport.
        m_edSMTPport->setText(QStringLiteral("25"));
        // Wide enough for six digits plus a margin, so any five-digit port fits.
        m_edSMTPport->setMaximumWidth(m_edSMTPport->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
        mail->addWidget(m_edSMTPport, 2, 5);
        m_cbSMTPSecurity = new QComboBox(m_emailBox);
        m_cbSMTPSecurity->setObjectName(QStringLiteral("cbSMTPSecurity"));
        // Each item carries its enum value as data, and security() reads it back from currentData.
        // Saving therefore does not depend on item order. WhenOffered is not in kChoices;
        // setSecurity adds it only for a task that uses it.
        for (const mail::MailSecurity security : kChoices)
            m_cbSMTPSecurity->addItem(Translate(securityText(security)), int(security));
        // Index 0 is StartTls, the first of kChoices.
        m_cbSMTPSecurity->setCurrentIndex(0);
        mail->addWidget(caption(m_emailBox, QStringLiteral("[2300]Защита соединения"), m_cbSMTPSecurity), 3, 0);
        mail->addWidget(m_cbSMTPSecurity, 3, 1, 1, 5);
        m_chkSMTPAuth = checkBox(m_emailBox, "chkSMTPAuth", QStringLiteral("[465]Аутентификация"));
        mail->addWidget(m_chkSMTPAuth, 4, 0);
        m_edSMTPLogin = lineEdit(m_emailBox, "edSMTPLogin", 50);
        mail->addWidget(caption(m_emailBox, QStringLiteral("[930]Логин"), m_edSMTPLogin), 4, 1);
        mail->addWidget(m_edSMTPLogin, 4, 2);
        m_edSMTPpwd = lineEdit(m_emailBox, "edSMTPpwd", 50);
        mail->addWidget(caption(m_emailBox, QStringLiteral("[304]Пароль"), m_edSMTPpwd), 4, 3);
        m_edSMTPpwd->setEchoMode(QLineEdit::Password);
        mail->addWidget(m_edSMTPpwd, 4, 4, 1, 2);

        // report() advances `row` by three. The detailed report takes rows 5–7 and the short one
        // 8–10. The attachment line takes 11 and the test button 12.
        int row = 5;
        m_detailed = report(mail, row, "chkDetailed",
                            QStringLiteral("[458]Отправлять подробный отчет (рекомендуется для отправки на e-mail)"),
                            "edDetailedRecipients", "cbDetailedBodyLanguage");
        // Matches loadReport's default of true for the detailed report.
        m_detailed.chk->setChecked(true);
        m_short = report(mail, row, "chkShort",
                         QStringLiteral("[459]Отправлять краткий отчет (рекомендуется для отправки на мобильный телефон)"),
                         "edShortRecipients", "cbShortBodyLanguage");

        auto* attach = new QHBoxLayout;
        m_chkAttachZIP = checkBox(m_emailBox, "chkAttachZIP_maxSizeMB",
                                  QStringLiteral("[320]Прикрепить к отчету резервную копию (ZIP-архив), если его размер не более"));
        // The size range is 1 to 200, starting at 10, the same as load's default for
        // AttachZIP_maxSizeMB.
        m_spnAttachZIP = spin(m_emailBox, "spnAttachZIP_maxSizeMB", 1, 200, 10);
        // The spin box has no caption of its own, so screen readers get the check box text as its
        // name.
        m_spnAttachZIP->setAccessibleName(Translate(m_chkAttachZIP->text()));
        attach->addWidget(m_chkAttachZIP);
        attach->addWidget(m_spnAttachZIP);
        attach->addWidget(caption(m_emailBox, QStringLiteral("[392]Мб")));
        attach->addStretch();
        mail->addLayout(attach, row++, 0, 1, 6);
        m_btnTestEmail = new QPushButton(QStringLiteral("[411]Проверить"), m_emailBox);
        m_btnTestEmail->setObjectName(QStringLiteral("btnTestEmail"));
        m_btnTestEmail->setToolTip(
            QStringLiteral("[460] Отправить тестовое сообщение на e-mail для проверки указанных настроек "));
        mail->addWidget(m_btnTestEmail, row, 0);
        m_lblTestEmail = caption(m_emailBox, {});
        m_lblTestEmail->setObjectName(QStringLiteral("lblTestEmail"));
        mail->addWidget(m_lblTestEmail, row, 1, 1, 5);
        mail->setColumnStretch(2, 1);
        mail->setColumnStretch(4, 1);
        grid->addWidget(m_emailBox, 1, 0, 1, 4);
        grid->setRowStretch(2, 1);
        grid->setColumnStretch(1, 1);
        m_tabs->addTab(m_tabEmail, QStringLiteral("[618]E-mail, мобильный телефон"));

        // Network message.
        m_tabNetsend = new QWidget(m_tabs);
        auto* net = new QGridLayout(m_tabNetsend);
        net->addWidget(caption(m_tabNetsend, QStringLiteral("[452]Условие уведомления")), 0, 0);
        m_cbNetsendNotifyType = combo(m_tabNetsend, "cbNetsendNotifyType", notifyConditions());
        net->addWidget(m_cbNetsendNotifyType, 0, 1);
        m_edNetsendRecipient = lineEdit(m_tabNetsend, "edNetsendRecipient", 252);
        net->addWidget(caption(m_tabNetsend, QStringLiteral("[451]IP-адрес или имя машины"), m_edNetsendRecipient), 1, 0);
        net->addWidget(m_edNetsendRecipient, 1, 1);
        m_btnTestNetsend = new QPushButton(QStringLiteral("[411]Проверить"), m_tabNetsend);
        m_btnTestNetsend->setObjectName(QStringLiteral("btnTestNetsend"));
        net->addWidget(m_btnTestNetsend, 2, 0);
        m_lblTestNetsend = caption(m_tabNetsend, {});
        m_lblTestNetsend->setObjectName(QStringLiteral("lblTestNetsend"));
        net->addWidget(m_lblTestNetsend, 2, 1);
        net->setRowStretch(3, 1);
        net->setColumnStretch(1, 1);
        m_tabs->addTab(m_tabNetsend, QStringLiteral("[545]По локальной сети (Net Send)"));

        // On screen.
        auto* tabScreen = new QWidget(m_tabs);
        auto* screen = new QGridLayout(tabScreen);
        screen->addWidget(caption(tabScreen, QStringLiteral("[452]Условие уведомления")), 0, 0);
        m_cbScreenNotifyType = combo(tabScreen, "cbScreenNotifyType", notifyConditions());
        screen->addWidget(m_cbScreenNotifyType, 0, 1);
        screen->setRowStretch(1, 1);
        screen->setColumnStretch(1, 1);
        m_tabs->addTab(tabScreen, QStringLiteral("[537]Экранное сообщение"));

        // Only these controls change what is enabled. The screen combo is not connected because
        // nothing depends on it.
        for (QComboBox* box : {m_cbNotifyType, m_cbNetsendNotifyType})
            connect(box, &QComboBox::currentIndexChanged, this, [this] { updateControls(); });
        for (QCheckBox* box : {m_chkSMTPAuth, m_detailed.chk, m_short.chk, m_chkAttachZIP})
            connect(box, &QCheckBox::toggled, this, [this] { updateControls(); });
        // activated fires only on a user's choice, not on setCurrentIndex in setSecurity, so
        // loading a task never rewrites its stored port.
        connect(m_cbSMTPSecurity, &QComboBox::activated, this, [this] { suggestPort(); });
        connect(subjectHelp, &QPushButton::clicked, this, [this] { openHelp(this, helpTopic(), helpAnchor()); });
        connect(m_btnTestEmail, &QPushButton::clicked, this, [this] { testEmail(); });
        connect(m_btnTestNetsend, &QPushButton::clicked, this, [this] { testNetsend(); });
        translateWindow(this);
        // Sets the enabled state for the defaults before any load runs.
        updateControls();
    }

    // A test still sending is told to stop; its thread ends on its own and its outcome is dropped.
    ~NotificationPage() override
    {
        // The thread keeps its own copy of the shared flag, so setting it here still reaches the
        // sender after the page is gone. The QPointer in runTest then drops the outcome.
        if (m_testCancel)
            m_testCancel->store(true);
        // A non-null m_busyLabel means runTest set the override cursor and endTest has not run, so
        // the cursor is restored here to keep Qt's cursor stack balanced.
        if (m_busyLabel)
            QApplication::restoreOverrideCursor();
    }

    void load(const QVariantMap& row) override
    {
        setIndex(m_cbNotifyType, number(row, "EmailNotifyType", 0));
        m_edSubject->setText(text(row, "Subject", defaultSubject()));
        m_edFromEmail->setText(text(row, "FromEmail"));
        m_edSMTPhost->setText(text(row, "SMTPhost"));
        m_edSMTPport->setText(text(row, "SMTPport", QStringLiteral("25")));
        // A task's own row always has the column: empty there means a task made before the choice
        // existed. A new task has no row of its own and starts with STARTTLS required.
        setSecurity(row.contains(QStringLiteral("SMTPSecurity")) ? mail::mailSecurityOf(row.value(QStringLiteral("SMTPSecurity")))
                                                                 : mail::MailSecurity::StartTls);
        m_chkSMTPAuth->setChecked(flag(row, "IsSMTPauth"));
        m_edSMTPLogin->setText(text(row, "SMTPlogin"));
        // The column holds the scrambled form; a damaged value loads as an empty password.
        m_edSMTPpwd->setText(storedPassword(text(row, "SMTPpwd")));
        // The detailed report defaults to ticked and the short one to unticked, matching the
        // constructor.
        loadReport(m_detailed, row, "isDetailedReport", "DetailedRecipients", "DetailedLanguage", true);
        loadReport(m_short, row, "isShortReport", "ShortRecipients", "ShortLanguage", false);
        // The tick follows whether the column is set at all. The size falls back to 10 when the
        // column is missing.
        m_chkAttachZIP->setChecked(isSet(row, "AttachZIP_maxSizeMB"));
        m_spnAttachZIP->setValue(number(row, "AttachZIP_maxSizeMB", 10));
        setIndex(m_cbNetsendNotifyType, number(row, "NetsendNotifyType", 0));
        m_edNetsendRecipient->setText(text(row, "NetsendRecipient"));
        // A new task tells of runs with errors on the screen and the desktop; a task saved before
        // keeps its own choice (an empty column is "never"), and a group's summary stays off
        // unless chosen, its members telling of their own failures.
        const bool newTask = !m_group && !row.contains(QStringLiteral("id"));
        setIndex(m_cbScreenNotifyType, number(row, "ScreenNotifyType", newTask ? kNotifyOnErrors : 0));
        // Recomputes the enabled state once everything is loaded, including the attachment check
        // that depends on m_backupType and m_packing.
        updateControls();
    }

    bool check() override
    {
        // E-mail fields are judged only when e-mail notification is on, so leftovers in a disabled
        // box never block saving.
        if (m_cbNotifyType->currentIndex() > 0 && !checkEmail())
            return false;
        if (m_cbNetsendNotifyType->currentIndex() > 0) {
            // isValidServerName returns 1, 0 or -1, which passes turns into a warning and a
            // result.
            if (!passes(isValidServerName(m_edNetsendRecipient->text()), m_edNetsendRecipient,
                        QStringLiteral("[878]Неверно указан IP-адрес или имя машины."),
                        QStringLiteral("[451]IP-адрес или имя машины")))
                return false;
        }
        return true;
    }

    void save(QVariantMap& columns) const override
    {
        const int emailType = m_cbNotifyType->currentIndex();
        columns[QStringLiteral("EmailNotifyType")] = emailType;
        // With e-mail off, none of the subject, server, report or attachment columns are written.
        if (emailType > 0) {
            columns[QStringLiteral("Subject")] = m_edSubject->text().trimmed();
            columns[QStringLiteral("FromEmail")] = m_edFromEmail->text().trimmed();
            columns[QStringLiteral("SMTPhost")] = m_edSMTPhost->text().trimmed();
            // toInt gives 0 for text that does not parse.
            columns[QStringLiteral("SMTPport")] = m_edSMTPport->text().trimmed().toInt();
            columns[QStringLiteral("SMTPSecurity")] = int(security());
            columns[QStringLiteral("IsSMTPauth")] = m_chkSMTPAuth->isChecked();
            if (m_chkSMTPAuth->isChecked()) {
                columns[QStringLiteral("SMTPlogin")] = m_edSMTPLogin->text().trimmed();
                // Login and password are written only with authentication ticked, and the password
                // is stored scrambled; load reverses this with storedPassword.
                columns[QStringLiteral("SMTPpwd")] = scramblePassword(m_edSMTPpwd->text().trimmed());
            }
            saveReport(columns, m_detailed, "isDetailedReport", "DetailedRecipients", "DetailedLanguage");
            saveReport(columns, m_short, "isShortReport", "ShortRecipients", "ShortLanguage");
            // When the attachment is not allowed or not ticked the column is not written, and
            // load's isSet then reads it as unticked.
            if (attachAllowed() && m_chkAttachZIP->isChecked())
                columns[QStringLiteral("AttachZIP_maxSizeMB")] = m_spnAttachZIP->value();
        }
        const int netsendType = m_cbNetsendNotifyType->currentIndex();
        columns[QStringLiteral("NetsendNotifyType")] = netsendType;
        if (netsendType > 0)
            columns[QStringLiteral("NetsendRecipient")] = m_edNetsendRecipient->text().trimmed();
        // The screen choice is always written, whatever the other channels are set to.
        columns[QStringLiteral("ScreenNotifyType")] = m_cbScreenNotifyType->currentIndex();
    }

    QString helpTopic() const override
    {
        return m_group ? QStringLiteral("Groups") : QStringLiteral("CreateNewTask");
    }
    QString helpAnchor() const override { return m_group ? QString() : QStringLiteral("Notification"); }

    void setBackupType(int type) override
    {
        // m_backupType and m_packing feed attachAllowed, so the controls are refreshed at once.
        m_backupType = type;
        updateControls();
    }
    void setPacking(bool packing) override
    {
        m_packing = packing;
        updateControls();
    }

private:
    // Runs `work` on a thread of its own while the page is disabled under the wait cursor with
    // "[573]" beside the test button; `done` gets the outcome on this thread, unless the page is
    // gone by then. `work` gets a poll that turns true when the page goes away.
    void runTest(QLabel* waitLabel, std::function<TestOutcome(const std::function<bool()>& cancelled)> work,
                 std::function<void(const TestOutcome&)> done)
    {
        // Each test gets a fresh flag. The local copy `cancel` is captured by value, so the thread
        // and the quit handler keep it after endTest resets m_testCancel or the page is destroyed.
        m_testCancel = std::make_shared<std::atomic<bool>>(false);
        const auto cancel = m_testCancel;
        // m_busyLabel is also the busy marker checked by testEmail, testNetsend and the
        // destructor.
        m_busyLabel = waitLabel;
        waitLabel->setText(Translate(QStringLiteral("[573]Отправка тестового сообщения. Подождите ...")));
        // Disabling the page blocks a second test and edits to the settings being sent.
        setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QPointer<NotificationPage> self(this);
        // `work` runs on the new thread and must not touch widgets. Both callers give it copies of
        // the form values taken beforehand.
        QThread* thread = QThread::create([self, cancel, work = std::move(work), done = std::move(done)] {
            const TestOutcome outcome = work([cancel] { return cancel->load(); });
            // The callback is queued on the application object, not on the page. It is therefore
            // delivered on the main thread even when the page is gone, and the QPointer check
            // decides whether it does anything.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, outcome, done] {
                    if (!self)
                        return;
                    // endTest runs before `done` because `done` may start the next test
                    // (sendTestMail chains). Clearing after that would wipe the new test's busy
                    // label and flag.
                    self->endTest();
                    done(outcome);
                },
                Qt::QueuedConnection);
        });
        // The thread deletes itself once `work` and the posting are over.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // A program that quits while a test still sends waits for it (it stops at once).
        connect(qApp, &QCoreApplication::aboutToQuit, thread, [thread, cancel] {
            cancel->store(true);
            thread->wait();
        });
        thread->start();
    }

    void endTest()
    {
        // Balances the setOverrideCursor of runTest. It runs once per test, from the queued
        // callback only.
        QApplication::restoreOverrideCursor();
        m_busyLabel->clear();
        m_busyLabel = nullptr;
        m_testCancel.reset();
        setEnabled(true);
    }

    // Sends a test mail to each report that is ticked (the detailed one first), with the server
    // settings on the form; stops at the first failure.
    void testEmail()
    {
        // Ignored while a test is running. checkEmail validates every e-mail field before anything
        // is sent.
        if (m_busyLabel || !checkEmail())
            return;
        // Both lists are rebuilt for each test. m_testRecipients gathers addresses across all
        // mails for the final message.
        m_testMails.clear();
        m_testRecipients.clear();
        if (m_detailed.chk->isChecked())
            m_testMails.push_back({m_detailed.edRecipients->text().trimmed(), m_detailed.cbLanguage->currentIndex(),
                                   QStringLiteral("[562]Тестовое сообщение программы Tarvel Backup. Если вы получили это "
                                                  "сообщение, значит параметры отправки подробного отчета на e-mail "
                                                  "настроены корректно.")});
        if (m_short.chk->isChecked())
            m_testMails.push_back({m_short.edRecipients->text().trimmed(), m_short.cbLanguage->currentIndex(),
                                   QStringLiteral("[1876]Тестовое сообщение программы Tarvel Backup. Если вы получили это "
                                                  "сообщение, значит параметры отправки краткого отчета на e-mail "
                                                  "настроены корректно.")});
        // checkEmail refused the case with neither report ticked, so index 0 always exists here.
        sendTestMail(0);
    }

    void sendTestMail(int index)
    {
        // All form values are copied into `m` here, on the main thread, because the sending runs
        // on another thread.
        const TestMail& test = m_testMails.at(index);
        mail::MailMessage m;
        m.host = m_edSMTPhost->text().trimmed();
        m.port = m_edSMTPport->text().trimmed().toInt();
        m.security = security();
        m.useAuth = m_chkSMTPAuth->isChecked();
        m.login = m_edSMTPLogin->text().trimmed();
        m.password = m_edSMTPpwd->text().trimmed();
        m.senderAddress = m_edFromEmail->text().trimmed();
        m.recipients = test.recipients;
        m.subject = QStringLiteral("Tarvel Backup: ") + reportText(QStringLiteral("[486]тестовое сообщение"), test.language);
        m.body = reportText(test.body, test.language);
        // Duplicates are dropped. With "a@x;b@x" for the detailed report and "b@x" for the short
        // one, the final message lists "a@x, b@x".
        for (const QString& to : mail::parseRecipients(test.recipients)) {
            if (!m_testRecipients.contains(to))
                m_testRecipients << to;
        }
        runTest(
            m_lblTestEmail,
            [m](const std::function<bool()>& cancelled) {
                // The message is copied again so the cancel poll of this run can be attached.
                mail::MailMessage message = m;
                message.cancelled = cancelled;
                const bool sent = mail::sendMail(message);
                // The error is read on the same thread right after sendMail, before anything else
                // can change it.
                return TestOutcome{sent, mail::lastMailError()};
            },
            [this, index](const TestOutcome& outcome) {
                // A failure ends the chain, and later reports are not tried.
                if (!outcome.ok) {
                    showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), outcome.error, MessageIcon::Error);
                    return;
                }
                // At most two mails exist and the detailed one goes first, so the prompt shown
                // between them always concerns the short report.
                if (index + 1 < m_testMails.size()) {
                    showMessage(this, doneCaption(),
                                Translate(QStringLiteral("[453]Нажмите ОК для проверки отправки краткого отчета.")),
                                MessageIcon::Information);
                    sendTestMail(index + 1);
                    return;
                }
                showMessage(this, doneCaption(),
                            formatText(Translate(QStringLiteral("[518]Тестовое письмо было успешно отправлено получателям: %s")),
                                       {m_testRecipients.join(QLatin1String(", "))}) +
                                QLatin1String("\r\n") +
                                Translate(QStringLiteral("[519]Проверьте, пожалуйста, почтовый ящик и убедитесь в том, что "
                                                         "письмо успешно доставлено.")),
                            MessageIcon::Information);
            });
    }

    // Sends the test network message with the command of the program settings.
    void testNetsend()
    {
        // Ignored while a test is running.
        if (m_busyLabel)
            return;
        const QString recipient = m_edNetsendRecipient->text().trimmed();
        // The recipient is checked here as well as in check, since the test button works before
        // the task is saved.
        if (!passes(isValidServerName(recipient), m_edNetsendRecipient,
                    QStringLiteral("[878]Неверно указан IP-адрес или имя машины."),
                    QStringLiteral("[451]IP-адрес или имя машины")))
            return;
        // An empty command, or no callback at all, falls back to the default command.
        QString command = m_netSendCommand ? m_netSendCommand() : QString();
        if (command.trimmed().isEmpty())
            command = mail::defaultNetSendCommand();
        QString missing;
        // When the command's program is not available, `missing` holds the text shown as a warning
        // on the recipient field.
        if (!mail::netSendInstalled(command, &missing)) {
            warn(m_edNetsendRecipient, missing);
            return;
        }
        const QString text = Translate(QStringLiteral("[447]Тестовое сообщение программы Tarvel Backup. Если вы получили "
                                                      "это сообщение, значит уведомление по локальной сети работает корректно."));
        runTest(
            m_lblTestNetsend,
            [recipient, text, command](const std::function<bool()>& cancelled) {
                const mail::NetSendResult result = mail::sendNetMessage(recipient, text, command, cancelled);
                return TestOutcome{result.ok, result.message};
            },
            [this, recipient](const TestOutcome& outcome) {
                if (outcome.ok) {
                    showMessage(this, doneCaption(),
                                formatText(Translate(QStringLiteral("[233]Тестовое сообщение было отправлено по локальной "
                                                                    "сети (Net Send) получателю: %s%sПроверьте, доставлено "
                                                                    "ли сообщение.")),
                                           {recipient, QStringLiteral("\r\n")}),
                                MessageIcon::Information);
                    return;
                }
                QString text = Translate(QStringLiteral("[446]Не удалось отправить тестовое сообщение по локальной сети (Net Send)."));
                // The detail from the sender is added only when it is not empty.
                if (!outcome.error.isEmpty())
                    text += QLatin1String("\r\n") + outcome.error;
                showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), text, MessageIcon::Error);
            });
    }

    QString defaultSubject() const
    {
        // The bracketed names are left in the text as they stand; load also uses this template
        // when the Subject column is missing.
        return m_group ? QStringLiteral("Tarvel Backup([CompName]): [GroupName] -[Result]")
                       : QStringLiteral("Tarvel Backup([CompName]): [TaskName] -[Result]");
    }

    Report report(QGridLayout* grid, int& row, const char* checkName, const QString& text, const char* editName,
                  const char* languageName)
    {
        // Builds three full-width grid rows: the tick box, the indented recipients caption, and
        // the recipients field with its language choice.
        Report r;
        r.chk = checkBox(m_emailBox, checkName, text);
        grid->addWidget(r.chk, row++, 0, 1, 6);
        r.edRecipients = lineEdit(m_emailBox, editName, 252);
        auto* label = caption(m_emailBox, QStringLiteral("[591]Получатели (E-mail адреса через запятую)"), r.edRecipients);
        // The 20-pixel indent sets the report's fields under its tick box.
        label->setContentsMargins(20, 0, 0, 0);
        grid->addWidget(label, row++, 0, 1, 6);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(20, 0, 0, 0);
        line->addWidget(r.edRecipients, 1);
        line->addWidget(caption(m_emailBox, QStringLiteral("[587]Язык сообщения")));
        r.cbLanguage = combo(m_emailBox, languageName, reportLanguages());
        line->addWidget(r.cbLanguage);
        grid->addLayout(line, row++, 0, 1, 6);
        return r;
    }

    static void loadReport(Report& r, const QVariantMap& row, const char* on, const char* recipients,
                           const char* language, bool byDefault)
    {
        // The recipients and language columns default to empty and 0 when missing.
        r.chk->setChecked(flag(row, on, byDefault));
        r.edRecipients->setText(text(row, recipients));
        setIndex(r.cbLanguage, number(row, language, 0));
    }

    static void saveReport(QVariantMap& columns, const Report& r, const char* on, const char* recipients,
                           const char* language)
    {
        // The tick is always written; recipients and language are written only for a ticked
        // report, so an unticked one keeps neither.
        columns[QLatin1String(on)] = r.chk->isChecked();
        if (!r.chk->isChecked())
            return;
        columns[QLatin1String(recipients)] = r.edRecipients->text().trimmed();
        columns[QLatin1String(language)] = r.cbLanguage->currentIndex();
    }

    // The archive can go with the report of a packing task that is not a synchronisation.
    bool attachAllowed() const
    {
        // All four conditions must hold. For example, a packing task of type 3 with e-mail
        // notification on allows the archive, while the same task with packing off does not.
        return !m_group && m_cbNotifyType->currentIndex() > 0 && m_backupType != 4 && m_packing;
    }

    // Judges the result of an input check (1 valid, 0 empty, -1 invalid) of `field`.
    bool passes(int valid, QLineEdit* field, const QString& invalidText, const QString& caption) const
    {
        // Any value above 1 is treated as valid but no warning is shown, and false is returned
        // because only 1 passes.
        if (valid < 0)
            warn(field, Translate(invalidText));
        else if (valid == 0)
            warnEmpty(field, caption);
        return valid == 1;
    }

    bool checkEmail()
    {
        // The checks run in form order and stop at the first failure, so the warning always lands
        // on the first bad field.
        if (m_edSubject->text().trimmed().isEmpty()) {
            warnEmpty(m_edSubject, QStringLiteral("[703]Тема сообщения"));
            return false;
        }
        if (!passes(isValidEmail(m_edFromEmail->text()), m_edFromEmail,
                    QStringLiteral("[551]Неверно задан e-mail, от которого будет отправляться отчет."), QStringLiteral("E-mail")))
            return false;
        if (!passes(isValidServerName(m_edSMTPhost->text()), m_edSMTPhost, QStringLiteral("[879]Неверно указан адрес SMTP."),
                    QStringLiteral("SMTP")))
            return false;
        const QString port = m_edSMTPport->text().trimmed();
        if (port.isEmpty()) {
            warnEmpty(m_edSMTPport, QStringLiteral("Port"));
            return false;
        }
        // Non-numbers and out-of-range numbers get different messages: "abc" gets the integer
        // warning and "70000" the range warning.
        bool isNumber = false;
        port.toInt(&isNumber);
        if (!isNumber) {
            warn(m_edSMTPport, Translate(QStringLiteral("[567]Необходимо ввести целое число.")));
            return false;
        }
        if (!isValidPort(port)) {
            warn(m_edSMTPport, Translate(QStringLiteral("[1841]Номер порта должен быть целым числом от 1 до 65535.")));
            return false;
        }
        if (m_chkSMTPAuth->isChecked()) {
            if (m_edSMTPLogin->text().trimmed().isEmpty()) {
                warnEmpty(m_edSMTPLogin, QStringLiteral("[930]Логин"));
                return false;
            }
            if (m_edSMTPpwd->text().trimmed().isEmpty()) {
                warnEmpty(m_edSMTPpwd, QStringLiteral("[304]Пароль"));
                return false;
            }
        }
        if (!m_detailed.chk->isChecked() && !m_short.chk->isChecked()) {
            // The warning is shown on the detailed report's tick box, the first of the two.
            warn(m_detailed.chk, Translate(QStringLiteral("[569]Не указаны получатели")));
            return false;
        }
        // Only ticked reports need recipients, and the detailed one is checked first.
        for (const Report* r : {&m_detailed, &m_short}) {
            if (r->chk->isChecked() && !checkRecipients(*r))
                return false;
        }
        return true;
    }

    bool checkRecipients(const Report& r)
    {
        const QString recipients = r.edRecipients->text().trimmed();
        if (recipients.isEmpty()) {
            warnEmpty(r.edRecipients, QStringLiteral("[591]Получатели (E-mail адреса через запятую)"));
            return false;
        }
        // Every piece between separators must be an address: a trailing "," leaves an empty one.
        const QStringList pieces = QString(recipients).replace(u',', u';').split(u';');
        for (const QString& piece : pieces) {
            if (isValidEmail(piece) != 1) {
                warn(r.edRecipients,
                     formatText(Translate(QStringLiteral("[442]Неверно указана строка получателей: %s%sE-mail адреса должны "
                                                         "быть указаны верно и следовать через запятую.")),
                                {recipients, QStringLiteral("\r\n")}));
                return false;
            }
        }
        return true;
    }

    // The order of the combo items: StartTls first, so index 0 in the constructor selects it.
    static constexpr mail::MailSecurity kChoices[] = {mail::MailSecurity::StartTls, mail::MailSecurity::Tls,
                                                      mail::MailSecurity::None};

    static QString securityText(mail::MailSecurity security)
    {
        switch (security) {
        case mail::MailSecurity::None:
            return QStringLiteral("[2305]Без шифрования (логин и письмо передаются открыто)");
        case mail::MailSecurity::WhenOffered:
            return QStringLiteral("[2306]STARTTLS, если сервер его предлагает (логин только с шифрованием)");
        // StartTls falls through to the return after the switch, which also covers any value not
        // listed.
        case mail::MailSecurity::StartTls:
            break;
        case mail::MailSecurity::Tls:
            return QStringLiteral("[2304]TLS с самого начала (порт 465)");
        }
        return QStringLiteral("[2303]STARTTLS (обязательно)");
    }

    mail::MailSecurity security() const
    {
        // The enum comes from the item data, not the index, so the optional WhenOffered item does
        // not shift any value.
        return mail::MailSecurity(m_cbSMTPSecurity->currentData().toInt());
    }

    // The choices are the three of kChoices; "when offered" is listed only for a task that has it.
    void setSecurity(mail::MailSecurity security)
    {
        // The combo keeps at most one WhenOffered item. It is added when a task using it is loaded
        // and removed when a task with another choice is loaded into the same page.
        const int legacy = m_cbSMTPSecurity->findData(int(mail::MailSecurity::WhenOffered));
        if (security == mail::MailSecurity::WhenOffered && legacy < 0)
            m_cbSMTPSecurity->addItem(Translate(securityText(security)), int(security));
        else if (security != mail::MailSecurity::WhenOffered && legacy >= 0)
            m_cbSMTPSecurity->removeItem(legacy);
        // The item for `security` is present by now, because the three of kChoices are always
        // listed and WhenOffered was just ensured.
        m_cbSMTPSecurity->setCurrentIndex(m_cbSMTPSecurity->findData(int(security)));
    }

    // The usual port of the chosen protection replaces the usual port of another one.
    void suggestPort()
    {
        const QString port = m_edSMTPport->text().trimmed();
        // Choosing TLS with port 25 or 587 gives 465. Leaving TLS with 465 gives 25. A custom port
        // such as 2525 is kept either way.
        if (security() == mail::MailSecurity::Tls && (port == u"25" || port == u"587"))
            m_edSMTPport->setText(QStringLiteral("465"));
        else if (security() != mail::MailSecurity::Tls && port == u"465")
            m_edSMTPport->setText(QStringLiteral("25"));
    }

    void updateControls()
    {
        const bool email = m_cbNotifyType->currentIndex() > 0;
        // Disabling the box greys out every e-mail widget. The inner enable calls still record
        // their own state, which comes back when the box is enabled again.
        m_emailBox->setEnabled(email);
        enable({m_edSMTPLogin, m_edSMTPpwd}, m_chkSMTPAuth->isChecked());
        for (const Report* r : {&m_detailed, &m_short})
            enable({r->edRecipients, r->cbLanguage}, r->chk->isChecked());
        const bool attach = attachAllowed();
        // The spin box follows its tick box only while the attachment is allowed at all.
        m_chkAttachZIP->setEnabled(attach);
        m_spnAttachZIP->setEnabled(attach && m_chkAttachZIP->isChecked());
        // The network recipient and its test button follow that channel's condition.
        enable({m_edNetsendRecipient, m_btnTestNetsend}, m_cbNetsendNotifyType->currentIndex() > 0);
    }

    const bool m_group;
    const std::function<QString()> m_netSendCommand;
    // Only compared with 4 in attachAllowed until setBackupType replaces it.
    int m_backupType = 3;
    // False until setPacking is called, so the attachment stays off for a page not yet told about
    // packing.
    bool m_packing = false;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_tabEmail = nullptr;
    QWidget* m_tabNetsend = nullptr;
    QComboBox* m_cbNotifyType = nullptr;
    QWidget* m_emailBox = nullptr;
    QLineEdit* m_edSubject = nullptr;
    QLineEdit* m_edFromEmail = nullptr;
    QLineEdit* m_edSMTPhost = nullptr;
    QLineEdit* m_edSMTPport = nullptr;
    QComboBox* m_cbSMTPSecurity = nullptr;
    QCheckBox* m_chkSMTPAuth = nullptr;
    QLineEdit* m_edSMTPLogin = nullptr;
    QLineEdit* m_edSMTPpwd = nullptr;
    Report m_detailed;
    Report m_short;
    QCheckBox* m_chkAttachZIP = nullptr;
    QSpinBox* m_spnAttachZIP = nullptr;
    QPushButton* m_btnTestEmail = nullptr;
    QLabel* m_lblTestEmail = nullptr;
    QComboBox* m_cbNetsendNotifyType = nullptr;
    QLineEdit* m_edNetsendRecipient = nullptr;
    QPushButton* m_btnTestNetsend = nullptr;
    QLabel* m_lblTestNetsend = nullptr;
    QComboBox* m_cbScreenNotifyType = nullptr;
    // While a test sends: the label that says so, and the flag that stops it.
    QLabel* m_busyLabel = nullptr;
    // Shared with the running thread. Null when no test is running.
    std::shared_ptr<std::atomic<bool>> m_testCancel;
    // The mails of the current e-mail test, sent one after another by index.
    QVector<TestMail> m_testMails;
    QStringList m_testRecipients;
};

} // namespace

TaskOptionPage* makeNotificationPage(QWidget* parent, bool group, std::function<QString()> netSendCommand)
{
    // The page is returned as the base interface, and `parent` becomes its Qt parent.
    return new NotificationPage(parent, group, std::move(netSendCommand));
}

} // namespace tb::ui
