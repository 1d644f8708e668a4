/*
 * Provides the program's modal helpers: message boxes, yes/no and multi-button questions, the wait
 * panel, window translation and the start-password conversation. Each asking function first checks
 * dialogsSuppressed() and, when it is set, returns a fixed answer without showing anything, so the
 * program can run under tests without blocking. Forms are built with "[N]text" strings that
 * translateWindow replaces, and askStartPassword drives LoginForm and QuestionForm through at most
 * three attempts.
 */
#include "ui/Dialogs.h"

#include "base/AppInfo.h"
#include "base/Translator.h"
#include "codec/Scramble.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHash>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>

namespace tb::ui {

bool dialogsSuppressed()
{
    // Only the exact value 1 suppresses dialogs; an unset variable or any other value shows them.
    return qEnvironmentVariable("TARVEL_BACKUP_NO_DIALOGS") == u"1";
}

void showMessage(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon)
{
    // Errors and warnings also reach a terminal; information (which may hold a password) does not.
    if (icon != MessageIcon::Information) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption.trimmed()), qPrintable(text));
        std::fflush(stderr);
    }
    if (dialogsSuppressed())
        return;
    const auto boxIcon = icon == MessageIcon::Error     ? QMessageBox::Critical
                         : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                        : QMessageBox::Information;
    QMessageBox box(boxIcon, caption.trimmed(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& caption, const QString& text, bool defaultNo)
{
    // Answers as the default button would: Yes unless defaultNo.
    if (dialogsSuppressed())
        return !defaultNo;
    QMessageBox box(QMessageBox::Question, caption.trimmed(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    // Escape answers No whatever the default button is.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QuestionWithOptionForm::QuestionWithOptionForm(const QString& caption, const QString& text, const QString& option,
                                               bool optionChecked, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TQuestionWithOptionForm"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    m_chkOption = new QCheckBox(this);
    m_chkOption->setObjectName(QStringLiteral("chkOption"));
    m_chkOption->setChecked(optionChecked);
    layout->addWidget(m_chkOption);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The texts arrive translated and may hold the user's own names.
    setWindowTitle(caption.trimmed());
    label->setText(text);
    m_chkOption->setText(option);
}

bool QuestionWithOptionForm::optionChecked() const
{
    return m_chkOption->isChecked();
}

std::optional<bool> askYesNoWithOption(QWidget* parent, const QString& caption, const QString& text,
                                       const QString& option, bool optionChecked)
{
    if (dialogsSuppressed())
        return optionChecked;
    QuestionWithOptionForm form(caption, text, option, optionChecked, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.optionChecked();
}

RequestForm::RequestForm(const QString& caption, const QString& text, const QStringList& buttons,
                         const QString& rememberText, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TRequestForm"));
    setWindowTitle(caption.trimmed());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("lblText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    m_chkRemember = new QCheckBox(rememberText, this);
    m_chkRemember->setObjectName(QStringLiteral("chkRemember"));
    // With an empty rememberText the box stays hidden, and remember() then reports false even if
    // it was checked.
    m_chkRemember->setVisible(!rememberText.isEmpty());
    layout->addWidget(m_chkRemember);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons[i], this);
        button->setObjectName(QStringLiteral("btnChoice%1").arg(i));
        // The first button is the default, so Enter picks index 0, the same answer askRequest
        // gives without dialogs.
        button->setDefault(i == 0);
        connect(button, &QPushButton::clicked, this, [this, i] {
            m_choice = i;
            accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

bool RequestForm::remember() const
{
    return !m_chkRemember->isHidden() && m_chkRemember->isChecked();
}

int askRequest(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons)
{
    if (dialogsSuppressed())
        return 0;
    RequestForm form(caption, text, buttons, {}, parent);
    form.exec();
    // exec's result is not needed: choice() stays -1 when the window was closed without pressing a
    // button.
    return form.choice();
}

const QIcon& styleIcon(QStyle::StandardPixmap icon)
{
    // Cached per pixmap value in a static hash, so the style is asked only once per icon for the
    // program's lifetime.
    static QHash<int, QIcon> icons;
    auto it = icons.find(int(icon));
    if (it == icons.end())
        it = icons.insert(int(icon), QApplication::style()->standardIcon(icon));
    return *it;
}

void translateWindow(QWidget* window)
{
    auto tr = [](const QString& s) { return Translate(s); };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // The window itself is handled first, and only its own title is trimmed after translation.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // A title never starts or ends with blanks, whatever its text number holds.
        w->setWindowTitle(w == window ? tr(w->windowTitle()).trimmed() : tr(w->windowTitle()));
        w->setToolTip(tr(w->toolTip()));
        w->setAccessibleName(tr(w->accessibleName()));
        w->setAccessibleDescription(tr(w->accessibleDescription()));
        // Per widget only the text of its first matching class in this chain is translated, while
        // window title, tooltip, accessible texts and actions are translated for every widget.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(tr(b->text()));
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(tr(l->text()));
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setPlaceholderText(tr(e->placeholderText()));
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(tr(g->title()));
        else if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i)
                t->setTabText(i, tr(t->tabText(i)));
        for (QAction* a : w->actions())
            a->setText(tr(a->text()));
    }
}

LoginForm::LoginForm(const QString& title, bool questionSet, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TLoginForm"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // These texts carry text numbers and are translated by translateWindow at the end of the
    // constructor.
    layout->addWidget(new QLabel(QStringLiteral("[1002]Введите пароль:"), this));
    m_edPassword = new QLineEdit(this);
    m_edPassword->setObjectName(QStringLiteral("edPassword"));
    m_edPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_edPassword);
    auto* forgot = new QPushButton(QStringLiteral("[1003]Забыли пароль?"), this);
    forgot->setObjectName(QStringLiteral("lblForgot"));
    forgot->setFlat(true);
    // The forgotten-password button works only when a control question is set; clicking it accepts
    // the dialog with m_forgot set instead of checking a password.
    forgot->setEnabled(questionSet);
    layout->addWidget(forgot);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(forgot, &QPushButton::clicked, this, [this] {
        m_forgot = true;
        accept();
    });
    translateWindow(this);
}

QString LoginForm::password() const
{
    return m_edPassword->text();
}

void LoginForm::clear()
{
    // Called before each attempt, so the previous password and a previous forgot choice do not
    // carry into the next exec.
    m_edPassword->clear();
    m_forgot = false;
}

QuestionForm::QuestionForm(const QString& question, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TQuestionForm"));
    setWindowTitle(QStringLiteral("[278]Контрольный вопрос"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setText(question.toHtmlEscaped());
    layout->addWidget(label);
    m_edAnswer = new QLineEdit(this);
    m_edAnswer->setObjectName(QStringLiteral("edAnswer"));
    layout->addWidget(m_edAnswer);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    translateWindow(this);
    label->setText(question); // the user's own text is never translated
}

QString QuestionForm::answer() const
{
    return m_edAnswer->text();
}

WaitPanelForm::WaitPanelForm(const QString& text)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setObjectName(QStringLiteral("TWaitPanelForm"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setMargin(24);
    layout->addWidget(label);
    // The wait cursor is pushed even when dialogs are suppressed and popped in the destructor, so
    // every panel must be destroyed for the override cursor stack to stay balanced.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!dialogsSuppressed()) {
        show();
        // processEvents paints the panel at once, before the caller's long step blocks the event
        // loop.
        QApplication::processEvents();
    }
}

WaitPanelForm::~WaitPanelForm()
{
    QApplication::restoreOverrideCursor();
}

bool askStartPassword(QWidget* parent, const QString& scrambledPassword, const QString& question,
                      const QString& answer)
{
    // No start password set: access is granted without asking.
    if (scrambledPassword.isEmpty())
        return true;
    // Without dialogs no password can be typed, so access is refused.
    if (dialogsSuppressed())
        return false;
    LoginForm login(AppInfo::current().title, !question.isEmpty(), parent);
    // Each wrong password, wrong answer or cancelled control question uses up one of the three
    // attempts, while cancelling the login itself ends at once with false.
    for (int attempt = 0; attempt < 3; ++attempt) {
        login.clear();
        if (login.exec() != QDialog::Accepted)
            return false;
        if (login.forgotRequested()) {
            QuestionForm form(question, parent);
            if (form.exec() != QDialog::Accepted)
                continue;
            // A right answer shows the unscrambled password and grants access without the password
            // being typed.
            if (startpassword::answerMatches(form.answer(), answer)) {
                showMessage(parent, u' ' + Translate(QStringLiteral("[278]Контрольный вопрос")),
                            Translate(QStringLiteral("[280]Ответ верный. Ваш пароль: ")) +
                                unscramblePassword(scrambledPassword),
                            MessageIcon::Information);
                return true;
            }
            showMessage(parent, u' ' + Translate(QStringLiteral("[571]Ошибка")),
                        Translate(QStringLiteral("[279]Ответ неверный!")), MessageIcon::Error);
            continue;
        }
        if (startpassword::matches(login.password(), scrambledPassword))
            return true;
        showMessage(parent, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                    Translate(QStringLiteral("[572]Пароль введен неверно.")), MessageIcon::Error);
    }
    return false;
}

} // namespace tb::ui
