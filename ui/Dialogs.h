#pragma once

#include "ui/startup/Startup.h"

#include <QDialog>
#include <QStyle>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tb::ui {

// Shows a message box (and writes it to standard error). Captions here and in the questions below
// are shown without blanks around them. With TARVEL_BACKUP_NO_DIALOGS=1 in the
// environment nothing modal is shown: used by tests that drive the real program.
void showMessage(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon);
bool dialogsSuppressed();

// A Yes/No question; true for Yes. Without dialogs the default button answers (No when
// `defaultNo`).
bool askYesNo(QWidget* parent, const QString& caption, const QString& text, bool defaultNo);

// A Yes/No question with a check box (`TQuestionWithOptionForm`): the box's state for Yes,
// nothing for No or closing. Without dialogs: Yes with the box as given.
class QuestionWithOptionForm : public QDialog {
    Q_OBJECT
public:
    QuestionWithOptionForm(const QString& caption, const QString& text, const QString& option, bool optionChecked,
                           QWidget* parent = nullptr);
    bool optionChecked() const;

private:
    QCheckBox* m_chkOption = nullptr;
};
std::optional<bool> askYesNoWithOption(QWidget* parent, const QString& caption, const QString& text,
                                       const QString& option, bool optionChecked = false);

// A question answered by one of several buttons (`TRequestForm`), with a "remember the choice"
// box when `rememberText` is not empty. The result is the index of the button pressed, -1 when
// the window was closed (also with Escape).
class RequestForm : public QDialog {
    Q_OBJECT
public:
    RequestForm(const QString& caption, const QString& text, const QStringList& buttons,
                const QString& rememberText = {}, QWidget* parent = nullptr);
    int choice() const { return m_choice; }
    bool remember() const;

private:
    int m_choice = -1;
    QCheckBox* m_chkRemember = nullptr;
};
// Without dialogs the first (default) button answers.
int askRequest(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons);

// An icon of the application's style, read once (a style reads the icon's files at every call,
// which lists of hundreds of rows notice).
const QIcon& styleIcon(QStyle::StandardPixmap icon);

// Replaces every "[N]text" in the visible texts of a window and all of its children.
void translateWindow(QWidget* window);

// The login asked for the start password (`TLoginForm`).
class LoginForm : public QDialog {
    Q_OBJECT
public:
    LoginForm(const QString& title, bool questionSet, QWidget* parent = nullptr);
    QString password() const;
    void clear();
    bool forgotRequested() const { return m_forgot; }

private:
    QLineEdit* m_edPassword = nullptr;
    bool m_forgot = false;
};

// Asks the control question (`TQuestionForm`); the answer is returned.
class QuestionForm : public QDialog {
    Q_OBJECT
public:
    QuestionForm(const QString& question, QWidget* parent = nullptr);
    QString answer() const;

private:
    QLineEdit* m_edAnswer = nullptr;
};

// A borderless stay-on-top panel with a busy cursor for long start and exit steps.
class WaitPanelForm : public QWidget {
    Q_OBJECT
public:
    explicit WaitPanelForm(const QString& text);
    ~WaitPanelForm() override;
};

// Runs the start-password conversation with up to 3 attempts. True when the password (or the
// right answer to the control question) was given, or when no password is set.
bool askStartPassword(QWidget* parent, const QString& scrambledPassword, const QString& question,
                      const QString& answer);

} // namespace tb::ui
