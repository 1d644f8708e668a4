/*
 * Builds and drives the tips dialog. The constructor lays out an icon, a heading, a framed tip
 * text, the show-again check box and the Back, Next and Close buttons, then shows tip 1. showTip
 * is the one place that changes m_tip, and it updates the title, the number label, the text and
 * the enabled state of Back and Next in the same step. The two button handlers only ask it to step
 * by one. done stores the check box in the ShowToolTip setting before QDialog finishes closing.
 */
#include "ui/ToolTipForm.h"

#include "base/Translator.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <array>

namespace tb::ui {

namespace {

// The tip texts in display order; showTip reads entry m_tip - 1, so entry 0 is tip 1. The array
// has tipCount entries, and a list with fewer initialisers would still compile, leaving the last
// entries as empty strings.
const std::array<QString, ToolTipForm::tipCount>& tips()
{
    // A function-local static, built once on the first call rather than at program start.
    static const std::array<QString, ToolTipForm::tipCount> texts = {
        QStringLiteral("[174]После настройки задания, вы можете оценить объем исходных данных с учетом заданных масок, "
                       "атрибутов, исключаемых подпапок и других параметров. Для этого используется кнопка "
                       "\"Посчитать\", ...."),
        QStringLiteral("[540]При запуске задания в области уведомлений (System Tray) всплывает подсказка, показывающая "
                       "ход выполнения задания.."),
        QStringLiteral("[539]Группы заданий могут быть использованы не только для визуальной группировки заданий по "
                       "определенной тематике, но и для последовательного запуска группы..."),
        QStringLiteral("[541]Вы можете настроить отправку уведомления (отчета о выполненном задании) на один или "
                       "несколько E-mail адресов, мобильный телефон, по локальной сетиюю."),
        QStringLiteral("[542]Вы можете восстановить потерянные файлы из ранее созданной резервной копии как в указанную "
                       "папку, так и в исходное расположение. Для просмотра списка"),
    };
    return texts;
}

} // namespace

ToolTipForm::ToolTipForm(Settings& settings, QWidget* parent) : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("TToolTipForm"));
    // Modal, so the rest of the application takes no input while the tips are up.
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    // A 48-pixel information icon from the current style, so it follows the platform's look.
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(48, 48));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* heading = new QLabel(QStringLiteral("[532]Знаете ли вы, что ...."), this);
    heading->setObjectName(QStringLiteral("lblHeading"));
    QFont big = heading->font();
    big.setBold(true);
    // The heading is 1.4 times the default size: a 9-point font becomes 12.6 points.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    heading->setFont(big);
    texts->addWidget(heading);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    // The Base role with auto fill gives the frame the background of an input field, which sets
    // the tip off from the window.
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    auto* inFrame = new QVBoxLayout(frame);
    m_lblTipNumber = new QLabel(frame);
    m_lblTipNumber->setObjectName(QStringLiteral("lblTipNumber"));
    QFont bold = m_lblTipNumber->font();
    bold.setBold(true);
    m_lblTipNumber->setFont(bold);
    inFrame->addWidget(m_lblTipNumber);
    m_lblTip = new QLabel(frame);
    m_lblTip->setObjectName(QStringLiteral("lblTip"));
    m_lblTip->setWordWrap(true);
    m_lblTip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Leaves room for seven lines, so the dialog keeps its height whether a tip is short or long;
    // word wrap lets longer tips flow within that space.
    m_lblTip->setMinimumHeight(m_lblTip->fontMetrics().lineSpacing() * 7);
    inFrame->addWidget(m_lblTip, 1);
    texts->addWidget(frame, 1);
    top->addLayout(texts, 1);
    layout->addLayout(top, 1);

    m_chkShowTips = new QCheckBox(QStringLiteral("[363]Показывать советы при загрузке программы"), this);
    m_chkShowTips->setObjectName(QStringLiteral("chkShowTips"));
    // Starts ticked, so closing without touching the box writes ShowToolTip as "1".
    m_chkShowTips->setChecked(true);
    layout->addWidget(m_chkShowTips);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_btnBack = new QPushButton(QStringLiteral("[512]<< Назад"), this);
    m_btnBack->setObjectName(QStringLiteral("btnBack"));
    // Back and Close have autoDefault off and Next is the default, so Enter steps forward even
    // when another button has focus.
    m_btnBack->setAutoDefault(false);
    m_btnNext = new QPushButton(QStringLiteral("[511]Далее >>"), this);
    m_btnNext->setObjectName(QStringLiteral("btnNext"));
    m_btnNext->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    buttons->addWidget(m_btnBack);
    buttons->addWidget(m_btnNext);
    buttons->addSpacing(12);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_btnNext, &QPushButton::clicked, this, &ToolTipForm::btnNextClick);
    connect(m_btnBack, &QPushButton::clicked, this, &ToolTipForm::btnBackClick);
    // Close only rejects. The setting is still written because Escape, the title-bar button and
    // this button all end in done().
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // F1 opens the help topic for this window.
    connect(help, &QShortcut::activated, this, [this] { openHelp(this, QStringLiteral("Tips")); });

    // Runs before showTip, which sets the title, the number label and the tip text itself through
    // Translate.
    translateWindow(this);
    // Fills in tip 1, which also disables Back.
    showTip(1);
    resize(560, 320);
}

void ToolTipForm::showTip(int tip)
{
    // Out-of-range requests are clamped: showTip(0) shows tip 1 and showTip(9) shows tip 5, so the
    // array is never read outside its bounds.
    m_tip = qBound(1, tip, tipCount);
    // The two number strings shared by the title and the label. For tip 3, the title's two %d
    // places get "3" and "5".
    const QStringList numbers = {QString::number(m_tip), QString::number(tipCount)};
    setWindowTitle(formatText(Translate(QStringLiteral("[544]Советы (%d из %d)")), numbers));
    m_lblTipNumber->setText(formatText(Translate(QStringLiteral("[533]Совет %d")), {numbers[0]}));
    // The tip text is translated each time it is shown, not once at start.
    m_lblTip->setText(Translate(tips()[static_cast<std::size_t>(m_tip - 1)]));
    // Back is off on the first tip and Next on the last, so the step handlers need no bounds check
    // of their own.
    m_btnBack->setEnabled(m_tip > 1);
    m_btnNext->setEnabled(m_tip < tipCount);
}

void ToolTipForm::btnNextClick()
{
    showTip(m_tip + 1);
}

void ToolTipForm::btnBackClick()
{
    showTip(m_tip - 1);
}

void ToolTipForm::done(int result)
{
    // Written on every close, whatever the result: "1" while the box is ticked, "0" otherwise. It
    // happens before QDialog::done hides the dialog and ends exec.
    m_settings.write(QStringLiteral("ShowToolTip"), m_chkShowTips->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    QDialog::done(result);
}

} // namespace tb::ui
