/*
 * Builds and runs the notification window. The constructor lays out a heading, a tab widget of
 * notification pages and a close button, and sizes the window from the primary screen. Each
 * showNotification call adds one page holding a status icon, the headline, the result line and the
 * run log, makes that page current and raises the window through bringToFront. A page leaves
 * through closePage or its own close action, and both end in closePageOf, which closes the window
 * with its last page. m_restacking marks the hides caused by changing the stay-on-top flag, so
 * that hideEvent keeps the pages during them.
 */
#include "ui/ScreenNotificationForm.h"

#include "base/AppInfo.h"
#include "base/Translator.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"
#include "ui/LogText.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace tb::ui {

namespace {

constexpr int kIconSize = 32;
constexpr int kLogPointSize = 9;
constexpr int kCaptionWidth = 16;
// How long a new notification stays above every other window before it becomes a normal one.
constexpr int kOnTopMs = 1500;

// Text of each page's close action, translated each time a page is built.
QString closePageText()
{
    return Translate(QStringLiteral("[50]закрыть"));
}

} // namespace

ScreenNotificationForm::ScreenNotificationForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TScreenNotificationForm"));
    setWindowTitle(AppInfo::current().title);
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("[448] Уведомление"), this);
    heading->setObjectName(QStringLiteral("lblHeading"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    heading->setFont(bold);
    layout->addWidget(heading);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pgNotifications"));
    m_pages->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on a tab shows the actions of that tab's page, which is the close action added
    // in showNotification. A click beside every tab gives index -1, widget(-1) is null and no menu
    // appears.
    connect(m_pages->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int index = m_pages->tabBar()->tabAt(at);
        if (QWidget* page = m_pages->widget(index))
            QMenu::exec(page->actions(), m_pages->tabBar()->mapToGlobal(at), nullptr, this);
    });
    layout->addWidget(m_pages, 1);

    auto* bottom = new QHBoxLayout;
    auto* note = new QLabel(
        QStringLiteral("[739]Текст уведомления также сохранен в журнале (вкладка \"Журнал выполнения задания\")"), this);
    note->setObjectName(QStringLiteral("lblNote"));
    note->setWordWrap(true);
    bottom->addWidget(note, 1);
    auto* close = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    close->setAutoDefault(true);
    // The close button rejects the dialog. That hide is neither spontaneous nor a restacking one,
    // so hideEvent then removes every page.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this,
            [this] { openHelp(this, QStringLiteral("CreateNewTask"), QStringLiteral("Notification")); });

    translateWindow(this);

    // The size is 7/10 of the full screen, capped by the available area. For example, a 1920x1080
    // screen gives 1344x756, and the window is then centred on the available area. Without a
    // primary screen the default size and position stay.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size(screen->geometry().width() * 7 / 10, screen->geometry().height() * 7 / 10);
        resize(size.boundedTo(area.size()));
        move(area.center() - rect().center());
    }
}

// The chosen text holds one %s, which formatText fills with the name. Any kind other than Task
// takes the group wording.
QString ScreenNotificationForm::headline(const QString& name, int kind)
{
    const QString finished = kind == Task ? QStringLiteral("[740]Выполнение задания \"%s\" завершено")
                                          : QStringLiteral("[741]Выполнение группы \"%s\" завершено");
    return formatText(Translate(finished), {name});
}

QString ScreenNotificationForm::resultLine(const QString& resultText)
{
    return Translate(QStringLiteral("[716]Результат")) + QStringLiteral(": ") + resultText;
}

void ScreenNotificationForm::showNotification(const QString& name, int kind, int status, const QString& resultText,
                                              const QString& logText)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsNotification"));
    auto* layout = new QVBoxLayout(page);

    auto* strip = new QHBoxLayout;
    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("imgStatus"));
    // SP_CustomBase stands for no icon. Success, Errors and Warnings pick a standard style icon.
    // Any other status leaves the label empty, but it is still sized 32 pixels square so the text
    // lines keep their place.
    QStyle::StandardPixmap standard = QStyle::SP_CustomBase;
    switch (status) {
    case Success:
        standard = QStyle::SP_DialogApplyButton;
        break;
    case Errors:
        standard = QStyle::SP_MessageBoxCritical;
        break;
    case Warnings:
        standard = QStyle::SP_MessageBoxWarning;
        break;
    default:
        break;
    }
    if (standard != QStyle::SP_CustomBase)
        icon->setPixmap(style()->standardIcon(standard, nullptr, this).pixmap(kIconSize, kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    strip->addWidget(icon, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    auto* title = new QLabel(headline(name, kind), page);
    title->setObjectName(QStringLiteral("lblFinished"));
    // Plain text, so a name containing markup characters is shown literally rather than
    // interpreted.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    lines->addWidget(title);
    auto* result = new QLabel(resultLine(resultText), page);
    result->setObjectName(QStringLiteral("lblResult"));
    result->setTextFormat(Qt::PlainText);
    lines->addWidget(result);
    strip->addLayout(lines, 1);
    layout->addLayout(strip);

    auto* view = new QTextBrowser(page);
    view->setObjectName(QStringLiteral("memLog"));
    setupLogView(view, kLogPointSize);
    appendLogLines(view, logTextLines(logText));
    layout->addWidget(view, 1);

    // The action is a child of the page, so it is deleted with it. The same action serves three
    // menus: the tab menu (through page->actions()), the page's own actions menu and the log
    // view's menu.
    auto* closeAction = new QAction(closePageText(), page);
    closeAction->setObjectName(QStringLiteral("actClosePage"));
    connect(closeAction, &QAction::triggered, this, [this, page] { closePageOf(page); });
    page->addAction(closeAction);
    page->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The log view keeps its standard menu with the close action added below a separator. The menu
    // is created for each request and freed by unique_ptr once exec returns.
    connect(view, &QWidget::customContextMenuRequested, this, [view, closeAction](const QPoint& at) {
        std::unique_ptr<QMenu> menu(view->createStandardContextMenu(at));
        menu->addSeparator();
        menu->addAction(closeAction);
        menu->exec(view->viewport()->mapToGlobal(at));
    });

    // Pads the name with one space on each side, then with spaces to at least 16 characters. For
    // example, "Daily" becomes " Daily " plus nine spaces. A longer name is kept whole, because
    // leftJustified does not truncate by default.
    const QString caption = QString(u' ' + name + u' ').leftJustified(kCaptionWidth, u' ');
    // addTab returns the new page's index, and making it current puts the newest notification in
    // view.
    m_pages->setCurrentIndex(m_pages->addTab(page, caption));
    bringToFront();
}

// Changing a window flag on a visible window hides it, so show, raise and activateWindow follow to
// bring it back in front. The window is also taken out of the minimized state. m_restacking is set
// around these calls so the resulting hide keeps the pages.
void ScreenNotificationForm::bringToFront()
{
    m_restacking = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    m_restacking = false;
    // After kOnTopMs the hint is removed again, unless the window was hidden meanwhile or the hint
    // is already off. Removing it hides and re-shows the window, so m_restacking guards this too.
    // The timer's context is this, so the call is dropped if the window is destroyed first.
    QTimer::singleShot(kOnTopMs, this, [this] {
        if (!isVisible() || !(windowFlags() & Qt::WindowStaysOnTopHint))
            return;
        m_restacking = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        show();
        m_restacking = false;
    });
}

void ScreenNotificationForm::closePage(int index)
{
    if (QWidget* page = m_pages->widget(index))
        closePageOf(page);
}

// Looks the page up by pointer, because indexes shift as tabs are removed; a page already removed
// gives -1 and nothing happens. deleteLater is used because this can run from the page's own
// action. With no page left the dialog is rejected, and its hide then finds nothing to remove.
void ScreenNotificationForm::closePageOf(QWidget* page)
{
    const int index = m_pages->indexOf(page);
    if (index < 0)
        return;
    m_pages->removeTab(index);
    page->deleteLater();
    if (m_pages->count() == 0)
        reject();
}

// Finds the part by its object name among the page's descendants. The result is null for a null
// page or a page without that part.
QLabel* ScreenNotificationForm::statusIcon(QWidget* page)
{
    return page ? page->findChild<QLabel*>(QStringLiteral("imgStatus")) : nullptr;
}

QTextBrowser* ScreenNotificationForm::logView(QWidget* page)
{
    return page ? page->findChild<QTextBrowser*>(QStringLiteral("memLog")) : nullptr;
}

// A spontaneous hide, such as minimizing, comes from the window system. A hide from reject or
// hide() instead deletes each page later, the same way closePageOf does.
void ScreenNotificationForm::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Closing the window ends every notification in it; a minimized window keeps them.
    if (m_restacking || event->spontaneous())
        return;
    while (m_pages->count() > 0) {
        QWidget* page = m_pages->widget(0);
        m_pages->removeTab(0);
        page->deleteLater();
    }
}

} // namespace tb::ui
