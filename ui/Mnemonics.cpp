#include "ui/Mnemonics.h"

#include <QAbstractButton>
#include <QStackedWidget>
#include <QWidget>

namespace tb::ui {

namespace {

// The letter after a single "&", upper case; null when the text has none.
QChar mnemonicOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toUpper();
        ++i; // "&&" is a literal "&"
    }
    return {};
}

} // namespace

QString withMnemonic(const QString& text, QString& taken)
{
    if (const QChar own = mnemonicOf(text); !own.isNull()) {
        taken += own;
        return text;
    }
    const auto freeAt = [&](qsizetype i) {
        const QChar c = text[i];
        return c.isLetterOrNumber() && !taken.contains(c.toUpper());
    };
    qsizetype at = -1;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
        if ((i == 0 || !text[i - 1].isLetterOrNumber()) && freeAt(i))
            at = i;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
        if (freeAt(i))
            at = i;
    if (at < 0)
        return text;
    taken += text[at].toUpper();
    QString result = text;
    result.insert(at, u'&');
    return result;
}

namespace {

// The buttons below `widget` in the order they were made. The pages of a stack are shown one at a
// time: each page chooses among what is free before the stack, and what follows the stack avoids
// every page's letters.
void giveBelow(QWidget* widget, QString& taken)
{
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow())
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(child); button && !button->text().isEmpty())
            button->setText(withMnemonic(button->text(), taken));
        if (auto* stack = qobject_cast<QStackedWidget*>(child)) {
            QString all = taken;
            for (int i = 0; i < stack->count(); ++i) {
                QString page = taken;
                giveBelow(stack->widget(i), page);
                for (const QChar c : std::as_const(page))
                    if (!all.contains(c))
                        all += c;
            }
            taken = all;
        } else {
            giveBelow(child, taken);
        }
    }
}

} // namespace

QString giveMnemonics(QWidget* scope, QString taken)
{
    // The buttons that carry their own letter keep it; the others choose among the rest.
    for (QAbstractButton* b : scope->findChildren<QAbstractButton*>())
        if (const QChar own = mnemonicOf(b->text()); !own.isNull())
            taken += own;
    giveBelow(scope, taken);
    return taken;
}

} // namespace tb::ui
