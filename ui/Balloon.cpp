#include "ui/Balloon.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tb::ui {

Balloon::Balloon(QWidget* anchor, const QString& title, const QString& text)
    : QFrame(anchor->window(), Qt::ToolTip | Qt::FramelessWindowHint), m_anchorWindow(anchor->window())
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
    auto* label = new QLabel(QStringLiteral("<b>") + title.toHtmlEscaped() + QStringLiteral("</b><br>") +
                                 text.toHtmlEscaped(),
                             this);
    label->setObjectName(QStringLiteral("lblBalloon"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::ToolTipText);
    label->setMaximumWidth(label->fontMetrics().averageCharWidth() * 40);
    layout->addWidget(label);
    qApp->installEventFilter(this);
}

Balloon* Balloon::showAt(QWidget* anchor, const QString& title, const QString& text)
{
    auto* balloon = new Balloon(anchor, title, text);
    balloon->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    if (const QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(qBound(room.left(), at.x(), room.right() - balloon->width()));
        at.setY(qBound(room.top(), at.y(), room.bottom() - balloon->height()));
    }
    balloon->move(at);
    balloon->show();
    return balloon;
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
    default:
        break;
    }
    return false; // the event goes on to where it was sent
}

} // namespace tb::ui
