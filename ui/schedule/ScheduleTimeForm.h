#pragma once

#include "schedule/ScheduleCode.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb::ui {

// The time list dialog (`TScheduleTimeForm`): edits one time code list, one row per time code,
// kept sorted by kind and then by part text. Each code is edited in the time code dialog.
class ScheduleTimeForm : public QDialog {
    Q_OBJECT
public:
    // `weekly`: the list is a weekday's, and the "apply to all weekdays" tick is offered, set
    // beforehand when `applyToAll`. Entries that cannot be read are left out, with a warning once
    // the dialog shows.
    ScheduleTimeForm(const QString& timeCodes, bool weekly, bool applyToAll = false,
                     QWidget* parent = nullptr);

    // The list of the rows in their order; valid at any time.
    QString timeCodes() const;
    bool applyToAll() const;
    // The dialog's answer: the list, prefixed by "A" when it is to be given to all weekdays.
    QString result() const;

    // The "Add" menu's items: opens the time code dialog for a new code of the kind.
    void addTimeCode(int evType);
    // Opens the time code dialog for the one selected row.
    void editSelected();
    void deleteSelected();

    QTreeWidget* list() const { return m_vtTimes; }
    QPlainTextEdit* preview() const { return m_mmPreview; }
    QMenu* addMenu() const { return m_addMenu; }

    // Where the time code dialog gets its drive names; tests give a fixed list.
    static std::function<QStringList()> driveNames;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showAddMenu();
    QTreeWidgetItem* addRow(const TTimeCode& code);
    void setRow(QTreeWidgetItem* row, const TTimeCode& code);
    void sortRows();
    void updateState();
    void showPreview();

    bool m_weekly = false;
    QString m_readProblem;
    QTreeWidget* m_vtTimes = nullptr;
    QLabel* m_lblEmpty = nullptr;
    QStackedWidget* m_listOrEmpty = nullptr;
    QPlainTextEdit* m_mmPreview = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnEdit = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QCheckBox* m_chkApplyAll = nullptr;
    QMenu* m_addMenu = nullptr;
};

} // namespace tb::ui
