#pragma once

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace tb::test {

// The shown controls of `window` that a screen reader could not name: neither their own text nor
// a label stands for them. Inner parts of spin boxes, combo boxes and views are named through
// their owner. Each entry reads "<prefix>ClassName objectName".
inline QStringList unnamedControls(QWidget* window, const QString& prefix = {})
{
    QStringList unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QWidget* owner = w->parentWidget();
        if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || qobject_cast<QTabWidget*>(w) ||
            qobject_cast<QAbstractScrollArea*>(owner) || qobject_cast<QAbstractSpinBox*>(owner) ||
            qobject_cast<QComboBox*>(owner))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a && a->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << prefix + QLatin1String(w->metaObject()->className()) + u' ' + w->objectName();
    }
    return unnamed;
}

// The same over every tab of the shown tab widget of `window`, if it has one.
inline QStringList unnamedControlsOnEveryTab(QWidget* window, const QString& prefix = {})
{
    QTabWidget* tabs = nullptr;
    for (QTabWidget* t : window->findChildren<QTabWidget*>())
        if (t->isVisible())
            tabs = t;
    if (!tabs)
        return unnamedControls(window, prefix);
    QStringList unnamed;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        unnamed << unnamedControls(window, prefix);
    }
    unnamed.removeDuplicates();
    return unnamed;
}

} // namespace tb::test
