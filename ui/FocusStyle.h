#pragma once

#include <QProxyStyle>

namespace tb::ui {

// The program's look over the desktop's style: the list or tree that has the keyboard focus says
// so. Its frame is drawn in the highlight colour and its current row carries a sharp focus frame
// (also when the focus came by a click); the selection of a list without the focus is muted, so
// the list the keys go to stands out while the others still show what is selected.
class FocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Puts FocusStyle over the application's style, once.
void useFocusStyle();

} // namespace tb::ui
