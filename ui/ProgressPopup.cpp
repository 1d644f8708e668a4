/*
 * Shows run progress in a small frameless window that stays on top without taking the focus. The
 * constructor stacks the header, task, caption, text line, gauge and after-task check box.
 * `showProgress` refreshes them from a `RunProgress`, showing either the gauge or the text line.
 * `placeNearTray` sets the position, and a left click emits `clicked`.
 */
#include "ui/ProgressPopup.h"

#include "base/AppInfo.h"
#include "schedule/Scheduler.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace tb::ui {

ProgressPopup::ProgressPopup(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("ProgressPopup"));
    // The pop-up appears without taking activation from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    // placeNearTray relies on this fixed size to keep the window inside the free area.
    setFixedSize(320, 120);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(8, 6, 8, 6);
    frame->setSpacing(2);
    m_lblHeader = new QLabel(u' ' + AppInfo::current().title, this);
    m_lblHeader->setObjectName(QStringLiteral("lblHeader"));
    QFont bold = m_lblHeader->font();
    bold.setBold(true);
    m_lblHeader->setFont(bold);
    m_lblTask = new QLabel(this);
    m_lblTask->setObjectName(QStringLiteral("lblTask"));
    m_lblCaption = new QLabel(this);
    m_lblCaption->setObjectName(QStringLiteral("lblCaption"));
    m_lblText = new QLabel(this);
    m_lblText->setObjectName(QStringLiteral("lblText"));
    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("pbGauge"));
    m_gauge->setRange(0, 100);
    m_chkActionAfterTask = new QCheckBox(this);
    m_chkActionAfterTask->setObjectName(QStringLiteral("chkActionAfterTask"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblHeader, m_lblTask, m_lblCaption, m_lblText, m_gauge,
                                                      m_chkActionAfterTask})
        frame->addWidget(w);
    frame->addStretch();
    setStyleSheet(QStringLiteral("#ProgressPopup { border: 1px solid palette(mid); }"));
}

void ProgressPopup::showProgress(const RunProgress& progress)
{
    // Labels are only set when their text changes, so repeated polls with equal data cause no
    // relayout.
    auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(m_lblTask, progress.title);
    set(m_lblCaption, progress.caption);
    // A non-empty percent shows the gauge and hides the text line. For example "45" sets 45, while
    // a non-numeric text parses as 0. The detail is not copied while the gauge is shown.
    const bool gauge = !progress.percent.isEmpty();
    if (gauge)
        m_gauge->setValue(progress.percent.toInt());
    else
        set(m_lblText, progress.detail);
    m_gauge->setVisible(gauge);
    m_lblText->setVisible(!gauge);
    // An empty caption keeps the box text from an earlier call.
    if (!progress.actionCaption.isEmpty())
        m_chkActionAfterTask->setText(progress.actionCaption);
}

void ProgressPopup::placeNearTray()
{
    const QScreen* screen = QApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // With a free area whose right edge is 1919 and bottom edge is 1039, the window goes to
    // 1919-320-8 = 1591, 1039-120-8 = 911. Without a primary screen the position stays unchanged.
    move(free.right() - width() - 8, free.bottom() - height() - 8);
}

void ProgressPopup::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first; only the left button emits clicked.
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

} // namespace tb::ui
