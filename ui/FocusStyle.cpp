#include "ui/FocusStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QTreeView>

#include <optional>

namespace tb::ui {

namespace {

// The list or tree a style element belongs to, when it is one of a window's own (not the list
// of an open combo box or menu).
const QAbstractItemView* itemView(const QWidget* widget)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (!view && widget)
        view = qobject_cast<const QAbstractItemView*>(widget->parentWidget());
    if (!view || view->window()->windowType() == Qt::Popup)
        return nullptr;
    return view;
}

// The selection as a list without the focus shows it: a light shade of the highlight under the
// normal text colour.
QPalette mutedSelection(const QPalette& palette)
{
    QPalette muted = palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor highlight = palette.color(group, QPalette::Highlight);
        const QColor base = palette.color(group, QPalette::Base);
        const QColor shade = QColor::fromRgbF(base.redF() * 0.65f + highlight.redF() * 0.35f,
                                              base.greenF() * 0.65f + highlight.greenF() * 0.35f,
                                              base.blueF() * 0.65f + highlight.blueF() * 0.35f);
        muted.setColor(group, QPalette::Highlight, shade);
        muted.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    return muted;
}

bool withoutFocus(const QAbstractItemView* view)
{
    return view && !view->hasFocus() && !view->viewport()->hasFocus();
}

// The option of a selected item of a list without the focus, with its selection muted; none for
// every other option.
std::optional<QStyleOptionViewItem> mutedItem(const QStyleOption* option, const QWidget* widget)
{
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    if (!item || !(option->state & QStyle::State_Selected) || !withoutFocus(itemView(widget)))
        return std::nullopt;
    QStyleOptionViewItem muted(*item);
    muted.palette = mutedSelection(item->palette);
    return muted;
}

} // namespace

void FocusStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // A list of rows shows the focus on the whole current row, not on one of its cells.
    if (auto* tree = qobject_cast<QTreeView*>(widget);
        tree && tree->selectionBehavior() == QAbstractItemView::SelectRows)
        tree->setAllColumnsShowFocus(true);
}

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        const QAbstractItemView* view = itemView(widget);
        if (focus && (view || (option->state & State_KeyboardFocusChange))) {
            // A sharp frame: a dotted line of the highlighted text on a selected row, a line of
            // the highlight elsewhere.
            const bool onHighlight = focus->backgroundColor == option->palette.color(QPalette::Highlight) ||
                                     (option->state & State_Selected);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(onHighlight ? QPen(option->palette.color(QPalette::HighlightedText), 1, Qt::DotLine)
                                        : QPen(option->palette.color(QPalette::Highlight), 1));
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        }
    }
    if (element == PE_PanelItemViewRow || element == PE_PanelItemViewItem) {
        if (const std::optional<QStyleOptionViewItem> muted = mutedItem(option, widget)) {
            QProxyStyle::drawPrimitive(element, &*muted, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element == CE_ItemViewItem) {
        if (const std::optional<QStyleOptionViewItem> muted = mutedItem(option, widget)) {
            QProxyStyle::drawControl(element, &*muted, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    const QAbstractItemView* view = itemView(widget);
    if (element == CE_ShapedFrame && view && view == widget && !withoutFocus(view) && view->isEnabled()) {
        // The frame of the list with the focus, in the highlight colour.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(option->palette.color(QPalette::Active, QPalette::Highlight));
        const int width = qMax(1, view->frameWidth());
        for (int i = 0; i < width; ++i)
            painter->drawRect(option->rect.adjusted(i, i, -1 - i, -1 - i));
        painter->restore();
    }
}

void useFocusStyle()
{
    if (!qobject_cast<FocusStyle*>(QApplication::style()))
        QApplication::setStyle(new FocusStyle);
}

} // namespace tb::ui
