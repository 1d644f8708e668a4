/*
 * Builds the small widgets and helpers that the schedule dialogs share: time and date fields in
 * locale formats, the OK/Cancel row, the F1 help shortcut, icons for event kinds and a warning
 * box. The helpers in the anonymous namespace derive display formats from the system locale's
 * short formats and paint the clock icons. The public functions only create and wire widgets, and
 * each widget is parented to the dialog or widget passed in, so Qt frees it along with that
 * parent.
 */
#include "ui/schedule/ScheduleWidgets.h"

#include "base/Translator.h"
#include "schedule/ScheduleCode.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDateEdit>
#include <QDialog>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyle>
#include <QTimeEdit>

namespace tb::ui::schedule {

namespace {

QString timeFormatWithoutSeconds()
{
    // The format is read from the system locale on every call, so fields created later follow the
    // locale that is current at that time.
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Drops a seconds section together with the separator before it ("HH:mm:ss" -> "HH:mm").
    format.remove(QRegularExpression(QStringLiteral("[^Hhm]?s+")));
    return format.trimmed();
}

QString dateFormatWithFullYear()
{
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A two-digit year format such as "dd.MM.yy" becomes "dd.MM.yyyy". A format that already holds
    // "yyyy" is left alone, because replacing every "yy" in it would give eight y's.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

// A small clock face; periodic entries get a second hand in the highlight colour.
QIcon clockIcon(bool periodic)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 128), 1.4));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 8));
    if (periodic) {
        p.setPen(QPen(QColor(0, 140, 0), 1.6));
        // Qt arc angles are in sixteenths of a degree, so this arc starts at 200° and sweeps 120°
        // counter-clockwise.
        p.drawArc(QRectF(3.5, 3.5, 9, 9), 200 * 16, 120 * 16);
    }
    return QIcon(pixmap);
}

} // namespace

void installScheduleHelp(QDialog* dialog)
{
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    // The dialog is the connection's context object, so the shortcut stops calling the lambda once
    // the dialog is destroyed.
    QObject::connect(help, &QShortcut::activated, dialog, [dialog] {
        openHelp(dialog, QStringLiteral("CreateNewTask"), QStringLiteral("Schedule"));
    });
}

void addOkCancel(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The captions stay in their marked form here. A dialog that calls translateWindow after this,
    // as TimeForm does, gets them translated.
    auto* ok = new QPushButton(QStringLiteral("[810]ОК"), dialog);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("[13]Отмена"), dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    // accept() is virtual, so a dialog that overrides it, as TimeForm does to check its input, can
    // refuse to close.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

QTimeEdit* newTimeEdit(QWidget* parent, const char* name)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(timeFormatWithoutSeconds());
    // The field starts at midnight; callers set the real value afterwards.
    edit->setTime(QTime(0, 0));
    return edit;
}

QDateEdit* newDateEdit(QWidget* parent, const char* name)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(dateFormatWithFullYear());
    edit->setCalendarPopup(true);
    return edit;
}

QIcon timeCodeIcon(int evType)
{
    switch (evType) {
    case evStartup:
        return styleIcon(QStyle::SP_ComputerIcon);
    case evFixedTime:
        return clockIcon(false);
    case evPeriodic:
        return clockIcon(true);
    case evDevice:
        return styleIcon(QStyle::SP_DriveHDIcon);
    case evShutdown:
        return styleIcon(QStyle::SP_BrowserStop);
    // Unknown kinds get a null icon, which shows as no icon.
    default:
        return {};
    }
}

void warn(QWidget* parent, const QString& text)
{
    // Only the caption is translated here; the text is shown as it is given.
    showMessage(parent, u' ' + Translate(QStringLiteral("[34]Внимание!")), text, MessageIcon::Warning);
}

} // namespace tb::ui::schedule
