/*
 * Shows a small framed tooltip-style popup with a bold title over wrapped text, placed below an
 * anchor widget and kept inside the screen's available area. showAt builds it, sizes it, places it
 * and shows it without taking focus. The popup then filters every application event: any key or
 * mouse press closes it, hiding the anchor's window closes it, and moving or resizing that window
 * re-places it. Closing deletes it.
 */
#include "ui/Balloon.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tb::ui {

// The anchor's top-level window is the parent, and that window is the only watched object whose
// hide, move or resize events matter.
Balloon::Balloon(QWidget* anchor, const QString& title, const QString& text)
    : QFrame(anchor->window(), Qt::ToolTip | Qt::FramelessWindowHint), m_anchor(anchor), m_anchorWindow(anchor->window())
{
    setObjectName(QStringLiteral("Balloon"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::Box);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    // Title and text are HTML-escaped, so any markup in them shows literally under RichText.
    auto* label = new QLabel(QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b><br>") +
                                 text.toHtmlEscaped(),
                             this);
    label->setObjectName(QStringLiteral("lblBalloon"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::ToolTipText);
    // Caps the label at about 40 average characters, so longer text wraps.
    label->setMaximumWidth(label->fontMetrics().averageCharWidth() * 40);
    layout->addWidget(label);
    qApp->installEventFilter(this);
    // Turning to another program puts it away; the focus passing between two of the program's
    // own windows, which leaves none focused for a moment, does not.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            QTimer::singleShot(500, this, [this] {
                if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                    close();
            });
    });
}

Balloon* Balloon::showAt(QWidget* anchor, const QString& title, const QString& text)
{
    auto* balloon = new Balloon(anchor, title, text);
    // Sizing must come first because place() clamps using width() and height().
    balloon->adjustSize();
    balloon->place();
    balloon->show();
    return balloon;
}

void Balloon::place()
{
    if (!m_anchor)
        return;
    // Bottom-centre of the anchor, in global coordinates.
    QPoint at = m_anchor->mapToGlobal(QPoint(m_anchor->width() / 2, m_anchor->height()));
    if (const QScreen* screen = m_anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // Example: with a right edge of 1919 and a width of 300, x = 1800 becomes 1619, so the
        // whole balloon stays on screen.
        at.setX(qBound(room.left(), at.x(), room.right() - width()));
        at.setY(qBound(room.top(), at.y(), room.bottom() - height()));
    }
    move(at);
}

bool Balloon::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        close();
        break;
    case QEvent::Hide:
        if (watched == m_anchorWindow)
            close();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_anchorWindow)
            place();
        break;
    default:
        break;
    }
    return false; // the event goes on to where it was sent
}

} // namespace tb::ui
