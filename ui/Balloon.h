#pragma once

#include <QFrame>
#include <QPointer>

namespace tb::ui {

// A balloon hint under a control: a window of its own that never takes the focus, so the keys go
// on to where the user types. The first key press or mouse click anywhere in the program puts it
// away and still does its own work; so do hiding the control's window and turning to another
// program. It follows the control's window when that moves.
class Balloon : public QFrame {
    Q_OBJECT
public:
    // Shows a balloon with a bold `title` over `text` (both plain) below the middle of `anchor`.
    static Balloon* showAt(QWidget* anchor, const QString& title, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Balloon(QWidget* anchor, const QString& title, const QString& text);
    void place();

    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_anchorWindow;
};

} // namespace tb::ui
