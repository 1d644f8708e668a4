#include "ui/Dialogs.h"

#include "app/AppInfo.h"
#include "app/Translator.h"
#include "codec/Scramble.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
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
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void translateWindow(QWidget* window)
{
    auto tr = [](const QString& s) { return Translate(s); };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        w->setWindowTitle(tr(w->windowTitle()));
        w->setToolTip(tr(w->toolTip()));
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
    setWindowTitle(u' ' + title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("[1002]Введите пароль:"), this));
    m_edPassword = new QLineEdit(this);
    m_edPassword->setObjectName(QStringLiteral("edPassword"));
    m_edPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_edPassword);
    auto* forgot = new QPushButton(QStringLiteral("[1003]Забыли пароль?"), this);
    forgot->setObjectName(QStringLiteral("lblForgot"));
    forgot->setFlat(true);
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
    m_edPassword->clear();
    m_forgot = false;
}

QuestionForm::QuestionForm(const QString& question, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TQuestionForm"));
    setWindowTitle(u' ' + QStringLiteral("[278]Контрольный вопрос"));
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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!dialogsSuppressed()) {
        show();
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
    if (scrambledPassword.isEmpty())
        return true;
    if (dialogsSuppressed())
        return false;
    LoginForm login(AppInfo::current().title, !question.isEmpty(), parent);
    for (int attempt = 0; attempt < 3; ++attempt) {
        login.clear();
        if (login.exec() != QDialog::Accepted)
            return false;
        if (login.forgotRequested()) {
            QuestionForm form(question, parent);
            if (form.exec() != QDialog::Accepted)
                continue;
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
