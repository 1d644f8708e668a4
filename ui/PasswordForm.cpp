/*
 * Lets the user set or clear the start password and an optional control question, all kept in
 * `Settings` under the keys "p" (the scrambled password), "q" and "a". The constructor fills the
 * fields from those keys, and `updateEnabling` keeps each edit usable only while its check box
 * allows it. `accept` checks the input in a fixed order and writes the keys only when every check
 * passes. A failed check shows a warning and keeps the dialog open.
 */
#include "ui/PasswordForm.h"

#include "base/Translator.h"
#include "codec/Scramble.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/startup/Startup.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tb::ui {

PasswordForm::PasswordForm(Settings& settings, QWidget* parent) : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("TPasswordForm"));
    setWindowTitle(Translate("[133]Установить пароль ").trimmed());
    auto* layout = new QVBoxLayout(this);
    m_chkPassword = new QCheckBox(Translate("[133]Установить пароль ").trimmed(), this);
    m_chkPassword->setObjectName(QStringLiteral("chkPassword"));
    auto* passwords = new QFormLayout;
    m_edPassword = new QLineEdit(this);
    m_edPassword->setObjectName(QStringLiteral("edPassword"));
    m_edRepeat = new QLineEdit(this);
    m_edRepeat->setObjectName(QStringLiteral("edRepeat"));
    // Both password edits mask what is typed and stop at 64 characters.
    for (QLineEdit* e : {m_edPassword, m_edRepeat}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(64);
    }
    passwords->addRow(Translate("[1809]Пароль:"), m_edPassword);
    passwords->addRow(Translate("[1810]Повторите пароль:"), m_edRepeat);
    m_chkQuestion = new QCheckBox(Translate("[305]Ввести контрольный вопрос"), this);
    m_chkQuestion->setObjectName(QStringLiteral("chkQuestion"));
    auto* question = new QFormLayout;
    m_edQuestion = new QLineEdit(this);
    m_edQuestion->setObjectName(QStringLiteral("edQuestion"));
    m_edAnswer = new QLineEdit(this);
    m_edAnswer->setObjectName(QStringLiteral("edAnswer"));
    question->addRow(Translate("[278]Контрольный вопрос") + u':', m_edQuestion);
    question->addRow(Translate("[1811]Ответ:"), m_edAnswer);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PasswordForm::reject);
    layout->addWidget(m_chkPassword);
    layout->addLayout(passwords);
    layout->addWidget(m_chkQuestion);
    layout->addLayout(question);
    layout->addWidget(buttons);

    // An empty stored value means no password, so the box starts unchecked. The repeat edit gets
    // the same text so that an untouched password passes the match check in accept.
    const QString stored = settings.read(QStringLiteral("p"));
    m_chkPassword->setChecked(!stored.isEmpty());
    m_edPassword->setText(unscramblePassword(stored));
    m_edRepeat->setText(m_edPassword->text());
    m_edQuestion->setText(settings.read(QStringLiteral("q")));
    m_edAnswer->setText(settings.read(QStringLiteral("a")));
    // Only the question decides this box; a stored answer without a question leaves it unchecked.
    m_chkQuestion->setChecked(!m_edQuestion->text().isEmpty());
    connect(m_chkPassword, &QCheckBox::toggled, this, &PasswordForm::updateEnabling);
    connect(m_chkQuestion, &QCheckBox::toggled, this, &PasswordForm::updateEnabling);
    // Run once here so the enabled states match the loaded boxes before any toggle happens.
    updateEnabling();
    setMinimumWidth(420);
}

void PasswordForm::updateEnabling()
{
    const bool on = m_chkPassword->isChecked();
    m_edPassword->setEnabled(on);
    m_edRepeat->setEnabled(on);
    m_chkQuestion->setEnabled(on);
    // The question edits need both boxes checked.
    m_edQuestion->setEnabled(on && m_chkQuestion->isChecked());
    m_edAnswer->setEnabled(on && m_chkQuestion->isChecked());
}

// Text of only spaces counts as filled. On an empty edit, the colon is stripped from the label to
// name the field in the warning, and the focus moves to that edit.
bool PasswordForm::filled(QLineEdit* edit, const QString& label)
{
    if (!edit->text().isEmpty())
        return true;
    QString name = label;
    name.remove(u':');
    showMessage(this, u' ' + Translate("[34]Внимание!"), formatText(Translate("[828]Поле \"%s\" не заполнено."), {name.trimmed()}),
                MessageIcon::Warning);
    edit->setFocus();
    return false;
}

void PasswordForm::accept()
{
    // With the password box unchecked, all three keys are cleared whatever the edits hold,
    // including a question that was filled in.
    if (!m_chkPassword->isChecked()) {
        for (const char* key : {"p", "q", "a"})
            m_settings.write(QLatin1String(key), QString());
        QDialog::accept();
        return;
    }
    // Checks run in order: password, repeat, match, policy, then the question fields. The first
    // failure returns before anything is written.
    if (!filled(m_edPassword, Translate("[1809]Пароль:")) || !filled(m_edRepeat, Translate("[1810]Повторите пароль:")))
        return;
    if (m_edPassword->text() != m_edRepeat->text()) {
        showMessage(this, u' ' + Translate("[34]Внимание!"), Translate("[310]Пароль и повторно введенный пароль не совпадают."),
                    MessageIcon::Warning);
        m_edRepeat->setFocus();
        return;
    }
    // A non-empty result is the reason for rejecting the password and is shown as it is.
    const QString invalid = startpassword::validateNew(m_edPassword->text());
    if (!invalid.isEmpty()) {
        showMessage(this, u' ' + Translate("[34]Внимание!"), invalid, MessageIcon::Warning);
        return;
    }
    const bool question = m_chkQuestion->isChecked();
    if (question && (!filled(m_edQuestion, Translate("[278]Контрольный вопрос")) || !filled(m_edAnswer, Translate("[1811]Ответ:"))))
        return;
    m_settings.write(QStringLiteral("p"), scramblePassword(m_edPassword->text()));
    // The question is trimmed but the answer is stored as typed. An unchecked question clears both
    // keys.
    m_settings.write(QStringLiteral("q"), question ? m_edQuestion->text().trimmed() : QString());
    m_settings.write(QStringLiteral("a"), question ? m_edAnswer->text() : QString());
    QDialog::accept();
}

} // namespace tb::ui
