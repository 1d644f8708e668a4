/*
 * Tests of the start password prompt, with a timer standing in for the user. While
 * askStartPassword runs its modal windows, ScriptedUser checks the active modal window every 20
 * ms. It types the next scripted text into each login window, answers the control question and
 * confirms message boxes, counting the login windows as it goes. Each case then checks both the
 * result and how many login windows appeared.
 */
#include "codec/Scramble.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// Answers the modal windows of the login as a user would: each login gets the next typed text
// ("?" asks for the control question), the question gets `answer`, message boxes are confirmed.
class ScriptedUser {
public:
    // The timer starts at once, so the object must be built before the call whose windows it
    // answers. It stops when the object goes at the end of each case.
    ScriptedUser(QStringList typed, QString answer) : m_typed(std::move(typed)), m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(20);
    }
    int logins = 0;
    QStringList messages;

private:
    void step()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            box->accept();
        } else if (modal->objectName() == u"TLoginForm") {
            ++logins;
            // logins has already been counted, so the first login window takes entry 0. A login
            // window beyond the script is cancelled.
            const QString text = m_typed.value(logins - 1, QStringLiteral("<cancel>"));
            if (text == u"<cancel>")
                qobject_cast<QDialog*>(modal)->reject();
            else if (text == u"?")
                modal->findChild<QPushButton*>(QStringLiteral("lblForgot"))->click();
            else {
                modal->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(text);
                qobject_cast<QDialog*>(modal)->accept();
            }
        } else if (modal->objectName() == u"TQuestionForm") {
            modal->findChild<QLineEdit*>(QStringLiteral("edAnswer"))->setText(m_answer);
            qobject_cast<QDialog*>(modal)->accept();
        }
    }
    QStringList m_typed;
    QString m_answer;
    QTimer m_timer;
};

TEST(StartPasswordDialog, Outcomes)
{
    const QString stored = scramblePassword(QStringLiteral("s3cret"));
    struct Case {
        const char* name;
        QStringList typed;
        QString answer;
        bool passed;
        int logins;
    };
    // In the third case the fourth text is never typed, because three wrong tries end the prompt.
    // A wrong answer to the question costs a try and is followed by a second login. The right
    // answer passes with one login even though it has extra spaces and capitals compared with the
    // stored one.
    const Case cases[] = {
        {"right at once", {QStringLiteral("s3cret")}, {}, true, 1},
        {"right at the third try", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("s3cret")}, {}, true, 3},
        {"three wrong tries refuse", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("s3cret")}, {}, false, 3},
        {"cancel refuses", {QStringLiteral("<cancel>")}, {}, false, 1},
        {"right answer to the question", {QStringLiteral("?")}, QStringLiteral(" Blue  Sky "), true, 1},
        {"wrong answer uses a try", {QStringLiteral("?"), QStringLiteral("s3cret")}, QStringLiteral("red"), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUser user(c.typed, c.answer);
        EXPECT_EQ(askStartPassword(nullptr, stored, QStringLiteral("Colour?"), QStringLiteral("bluesky")), c.passed);
        EXPECT_EQ(user.logins, c.logins);
    }
}

TEST(StartPasswordDialog, NoPasswordSetPassesWithoutAsking)
{
    ScriptedUser user({}, {});
    // An empty stored password gives true without any login window being shown.
    EXPECT_TRUE(askStartPassword(nullptr, QString(), QString(), QString()));
    EXPECT_EQ(user.logins, 0);
}

} // namespace
} // namespace tb::ui
