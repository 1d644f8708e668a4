#pragma once

#include <QIcon>
#include <QString>

class QBoxLayout;
class QDateEdit;
class QDialog;
class QPushButton;
class QTimeEdit;
class QWidget;

namespace tb::ui::schedule {

// Pieces the three schedule dialogs share.

// F1 opens the help page of schedules.
void installScheduleHelp(QDialog* dialog);

// The "[810]ОК" (default) and "[13]Отмена" buttons at the right of a new row of `layout`; OK
// calls the dialog's accept(), which checks the input first.
void addOkCancel(QDialog* dialog, QBoxLayout* layout);

// Time and date fields in the user's short formats; times without seconds, years with four digits.
QTimeEdit* newTimeEdit(QWidget* parent, const char* name);
QDateEdit* newDateEdit(QWidget* parent, const char* name);

// The icon of an event kind, as in the time list and its "Add" menu.
QIcon timeCodeIcon(int evType);

// A warning with the caption " " + "[34]Внимание!".
void warn(QWidget* parent, const QString& text);

} // namespace tb::ui::schedule
