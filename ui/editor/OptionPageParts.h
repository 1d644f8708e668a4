#pragma once

// Building blocks shared by the task editor's option pages (not part of their interface).

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace tb::ui::options {

// Column readers: a NULL (invalid) or unconvertible column gives the default.
bool flag(const QVariantMap& row, const char* column, bool byDefault = false);
int number(const QVariantMap& row, const char* column, int byDefault);
QString text(const QVariantMap& row, const char* column, const QString& byDefault = {});
bool isSet(const QVariantMap& row, const char* column);

// A named combo box holding the translated `items`, `current` chosen (clamped to the list).
QComboBox* combo(QWidget* parent, const char* name, const QStringList& items, int current = 0);
void setIndex(QComboBox* box, int index);
// A named spin box over min..max starting at `value`.
QSpinBox* spin(QWidget* parent, const char* name, int min, int max, int value);
// Named controls with their (untranslated "[N]text") captions; the page translates itself.
QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption);
QRadioButton* radio(QWidget* parent, const char* name, const QString& caption);
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength);
// A word-wrapped explanation above a page's controls.
QLabel* explanation(QWidget* parent, const QString& text);
// Enables every widget of `widgets` as `on`.
void enable(std::initializer_list<QWidget*> widgets, bool on);

} // namespace tb::ui::options
