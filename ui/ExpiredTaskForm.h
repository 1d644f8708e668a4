#pragma once

#include "schedule/ScheduledTrigger.h"

#include <QDialog>
#include <QVector>

class QComboBox;
class QTreeWidget;

namespace tb::ui {

// The missed-runs dialog (`TExpiredTaskForm`): one row per task or group whose scheduled moments
// passed while the program was not running, each with the action chosen for it.
class ExpiredTaskForm : public QDialog {
    Q_OBJECT
public:
    explicit ExpiredTaskForm(const QVector<ExpiredRun>& runs, QWidget* parent = nullptr);

    // The action shown in each row, in the order of the runs given.
    QVector<ExpiredChoice> choices() const;
    void setAll(ExpiredChoice choice);

    // Shows the dialog and returns one choice per run. Cancel, closing the window and a program
    // without dialogs postpone every run, so that nothing is decided without the user.
    static QVector<ExpiredChoice> ask(const QVector<ExpiredRun>& runs, QWidget* parent = nullptr);

private:
    QTreeWidget* m_vtExpired = nullptr;
    QVector<QComboBox*> m_actions;
};

} // namespace tb::ui
