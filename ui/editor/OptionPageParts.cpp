/*
 * Reads typed values from a row map, each falling back to a default, and builds the named,
 * configured widgets that the option pages lay out. Every column reader goes through `isSet`, so a
 * missing key and a null value are treated the same way. The widget makers set each control's
 * object name from a C string so that pages can find their controls by name. Only `combo`
 * translates its texts, and it relies on `setIndex` to clamp the starting choice.
 */
#include "ui/editor/OptionPageParts.h"

#include "base/Translator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace tb::ui::options {

bool isSet(const QVariantMap& row, const char* column)
{
    // `value` on a missing key returns an invalid QVariant, so an absent column and a NULL column
    // both count as unset.
    const QVariant v = row.value(QLatin1String(column));
    return v.isValid() && !v.isNull();
}

bool flag(const QVariantMap& row, const char* column, bool byDefault)
{
    return isSet(row, column) ? row.value(QLatin1String(column)).toBool() : byDefault;
}

int number(const QVariantMap& row, const char* column, int byDefault)
{
    if (!isSet(row, column))
        return byDefault;
    // The `ok` flag keeps a text that does not convert apart from a real zero: "abc" returns
    // `byDefault`, not 0.
    bool ok = false;
    const int value = row.value(QLatin1String(column)).toInt(&ok);
    return ok ? value : byDefault;
}

QString text(const QVariantMap& row, const char* column, const QString& byDefault)
{
    return isSet(row, column) ? row.value(QLatin1String(column)).toString() : byDefault;
}

QComboBox* combo(QWidget* parent, const char* name, const QStringList& items, int current)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // Each item is translated on its own, so the box indexes still match the order of `items`.
    for (const QString& item : items)
        box->addItem(Translate(item));
    setIndex(box, current);
    return box;
}

void setIndex(QComboBox* box, int index)
{
    // Clamps out-of-range indexes to the ends of the list: with 3 items, 5 becomes 2 and -1
    // becomes 0.
    box->setCurrentIndex(qBound(0, index, box->count() - 1));
}

QSpinBox* spin(QWidget* parent, const char* name, int min, int max, int value)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QRadioButton* radio(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(maxLength);
    return edit;
}

QLabel* explanation(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

void enable(std::initializer_list<QWidget*> widgets, bool on)
{
    // The list is taken as given, so every entry must be a live widget.
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

} // namespace tb::ui::options
