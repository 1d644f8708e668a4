// The on-screen notification window, the shared colouring of run logs and the tips window, as
// real windows on a private X server.
#include "base/AppInfo.h"
#include "base/Translator.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestSupport.h"
#include "ui/LogText.h"
#include "ui/ScreenNotificationForm.h"
#include "ui/ToolTipForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace tb::ui {
namespace {

// Takes the place of the desktop's browser: records every address the program asks it to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object as the handler for the file, http and https schemes, so
    // QDesktopServices::openUrl calls the slot named "open" instead of starting a program. The
    // slot is named by string, so it must keep that exact name.
    UrlCatcher()
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // Removes the same three handlers, so a later openUrl cannot reach a destroyed catcher. The
    // scheme list must stay equal to the constructor's.
    ~UrlCatcher() override
    {
        for (const char* scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Every address handed to open, in the order of the requests. Tests compare the whole list, so
    // an extra or a repeated open counts as a failure.
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// One line of a log view as shown: its text and the colour of each of its parts.
struct ShownLine {
    QString text;
    // One entry per text fragment of the block. A fragment that sets no foreground gives an
    // invalid QColor, so an uncoloured line compares equal to a default-constructed QColor.
    QList<QColor> colours;
    // Anchor targets in fragment order. Fragments that are not anchors add nothing, so a line
    // without links keeps an empty list.
    QStringList links;
};

// Walks the document block by block, giving one ShownLine per block, and reads each fragment's
// character format. An empty block yields an empty colour list, so a loop over its colours checks
// nothing for that line.
QList<ShownLine> shownLines(const QTextDocument& document)
{
    QList<ShownLine> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        ShownLine line{block.text(), {}, {}};
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // The hasProperty check matters: foreground() on a format without a brush returns a
            // default QBrush, whose colour is black rather than invalid. Without the check, "no
            // colour" could not be told apart from black text.
            line.colours << (format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor());
            if (format.isAnchor())
                line.links << format.anchorHref();
        }
        lines << line;
    }
    return lines;
}

// The two colours the cases below expect. Red marks error lines; (0, 0, 150) marks warning,
// command and RegMessage lines.
const QColor kRed(Qt::red);
const QColor kBlue(0, 0, 150);

class NotifyFormsTest : public ::testing::Test {
protected:
    // Each test starts with the English dictionary and the program folder set to the test
    // program's folder. The help URLs checked later are built under that folder.
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("en"));
        setProgramFolder(test::programDir());
    }
    // Puts English back, so a test that switches language does not leak into the next one.
    void TearDown() override { test::useDictionary(QStringLiteral("en")); }
};

TEST_F(NotifyFormsTest, LogLinesAreColouredByTheirTags)
{
    // One log line and the colour it must get. An invalid QColor means the line stays uncoloured.
    struct Case {
        const char* line;
        QColor colour;
    };
    // The cases pin the matching rules. "Result: Errors" is red but "Result: 2 Errors" is not. A
    // line holding both "Error:" and "Warning:" is red. Lower-case "error:" is not a tag. An empty
    // line and "E-mail:" stay plain.
    const Case cases[] = {
        {"13.12.2026  08:00:01  Backup started", {}},
        {"13.12.2026  08:00:02  Error: the folder /srv/data could not be read", kRed},
        {"13.12.2026  08:00:03  Result: Errors", kRed},
        {"13.12.2026  08:00:03  Result: 2 Errors", {}},
        {"Task ended: Errors", kRed},
        {"13.12.2026  08:00:04  Warning: 3 files were skipped", kBlue},
        {"13.12.2026  08:00:05  Command: cancel", kBlue},
        {"RegMessage: the program is not registered", kBlue},
        {"Error: and Warning: on one line", kRed},
        {"error: lower case is an ordinary line", {}},
        {"", {}},
        {"E-mail: the report was sent", {}},
    };
    QTextBrowser view;
    // The 9 is the view's point size; the link test reads it back through font().pointSize().
    setupLogView(&view, 9);
    QStringList lines;
    for (const Case& c : cases)
        lines << QString::fromUtf8(c.line);
    // Appended in two parts: a growing log keeps its earlier lines and colours.
    appendLogLines(&view, lines.mid(0, 5));
    appendLogLines(&view, lines.mid(5));
    const QList<ShownLine> shown = shownLines(*view.document());
    // Equal counts prove that the two appends neither merge nor drop a line where the second call
    // continues the first.
    ASSERT_EQ(shown.size(), lines.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_EQ(shown[i].text, lines[i]);
        // The colour rule is checked twice: through logLineColour directly and through every
        // rendered fragment. The function and what appendLogLines paints must agree.
        EXPECT_EQ(logLineColour(lines[i]), cases[i].colour);
        for (const QColor& colour : shown[i].colours)
            EXPECT_EQ(colour, cases[i].colour);
    }
}

TEST_F(NotifyFormsTest, WebAddressesBecomeLinksThatOpenInTheBrowser)
{
    QTextBrowser view;
    setupLogView(&view, 9);
    view.resize(900, 200);
    // logTextLines splits on both CRLF and LF, giving three lines here. The expected links show
    // three things: the trailing period and the closing parenthesis stay outside the href, and the
    // ftp address gets no link.
    appendLogLines(&view, logTextLines(QStringLiteral(
                              "Warning: see http://example.com/faq?id=7.\r\n"
                              "Details (https://example.org/a_b) and ftp://example.net/x\n"
                              "no address here")));
    const QList<ShownLine> shown = shownLines(*view.document());
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].links, QStringList{QStringLiteral("http://example.com/faq?id=7")});
    for (const QColor& colour : shown[0].colours)
        EXPECT_EQ(colour, kBlue); // a link keeps the colour of its line
    EXPECT_EQ(shown[1].links, QStringList{QStringLiteral("https://example.org/a_b")});
    EXPECT_TRUE(shown[2].links.isEmpty());
    EXPECT_EQ(view.font().pointSize(), 9);
    EXPECT_EQ(view.lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_TRUE(view.isReadOnly());

    // Created after the layout checks and just before the click, so the only address it can record
    // is the one the click opens.
    UrlCatcher browser;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTextCursor at(view.document());
    // Places a cursor on the first letter of "example" in line one, which lies inside the anchor.
    // The centre of its rectangle is then a point on the link text.
    at.setPosition(view.document()->firstBlock().position() + int(shown[0].text.indexOf(QLatin1String("example"))));
    const QPoint point = view.cursorRect(at).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    // Exactly one URL, equal to the href, shows that the click went out through QDesktopServices
    // once.
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(QStringLiteral("http://example.com/faq?id=7"))});
}

TEST_F(NotifyFormsTest, NotificationsArePagesInTheOrderOfArrival)
{
    struct Case {
        const char* name;
        int kind;
        int status;
        const char* result;
        const char* caption;
        const char* heading;
        // Kind and status are passed straight to showNotification. The expectations show kind 1 as
        // "Task" and 0 as "Group", and status 1, 2 and 3 as the apply, critical and warning icons.
        // Status 0 gets no icon.
        QStyle::StandardPixmap icon; // SP_CustomBase: none
    };
    // The caption is a blank, the name, then blanks up to 16 characters. " Nightly        " is 1 +
    // 7 + 8 characters. A longer name such as "Photos 2026 to the NAS" gets one blank on each
    // side, making 24.
    const Case cases[] = {
        {"Nightly", 1, 1, "successful", " Nightly        ", "Task \"Nightly\" run finished", QStyle::SP_DialogApplyButton},
        {"Office", 0, 2, "There are errors", " Office         ", "Group \"Office\" run finished",
         QStyle::SP_MessageBoxCritical},
        {"Photos 2026 to the NAS", 1, 3, "There are warnings", " Photos 2026 to the NAS ",
         "Task \"Photos 2026 to the NAS\" run finished", QStyle::SP_MessageBoxWarning},
        {"Odd", 1, 0, "?", " Odd            ", "Task \"Odd\" run finished", QStyle::SP_CustomBase},
    };
    // One form takes every notification and adds a page for each arrival, instead of opening a
    // window per run.
    ScreenNotificationForm form;
    for (const Case& c : cases)
        form.showNotification(QString::fromUtf8(c.name), c.kind, c.status, QString::fromUtf8(c.result),
                              QStringLiteral("13.12.2026  08:00:00  Started\r\n13.12.2026  08:00:09  Error: oops"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), AppInfo::current().title); // no blank in front

    QTabWidget& pages = *form.pages();
    ASSERT_EQ(pages.count(), std::size(cases));
    // The newest arrival is the current page, so the last notification is the one on view.
    EXPECT_EQ(pages.currentIndex(), pages.count() - 1);
    for (int i = 0; i < pages.count(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        QWidget* page = pages.widget(i);
        EXPECT_EQ(pages.tabText(i), QString::fromUtf8(c.caption));
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("lblFinished"))->text(), QString::fromUtf8(c.heading));
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("lblResult"))->text(),
                  QStringLiteral("Result: ") + QString::fromUtf8(c.result));
        // statusIcon and logView are static helpers that find a page's own widgets. The test reads
        // each page through them, not through the form.
        const QPixmap shown = ScreenNotificationForm::statusIcon(page)->pixmap();
        if (c.icon == QStyle::SP_CustomBase) {
            EXPECT_TRUE(shown.isNull());
        } else {
            // The expected icon is rendered from the same style at the shown pixmap's size. That
            // makes the image comparison exact whatever icon size the theme uses.
            const QPixmap expected = form.style()->standardIcon(c.icon, nullptr, &form).pixmap(shown.size());
            EXPECT_EQ(shown.toImage(), expected.toImage());
        }
        const QList<ShownLine> lines = shownLines(*ScreenNotificationForm::logView(page)->document());
        ASSERT_EQ(lines.size(), 2);
        // The second log line, "Error: oops", is a single red fragment.
        EXPECT_EQ(lines[1].colours, QList<QColor>{kRed});
    }

    // About 70% of the screen in each direction.
    const QSize screen = QApplication::primaryScreen()->geometry().size();
    // On a 1920 x 1080 screen this expects about 1344 x 756, within 2 pixels for rounding.
    EXPECT_NEAR(form.width(), screen.width() * 0.7, 2);
    EXPECT_NEAR(form.height(), screen.height() * 0.7, 2);
    EXPECT_EQ(ScreenNotificationForm::logView(pages.widget(0))->lineWrapMode(), QTextEdit::NoWrap);

    // Above every other window only for a moment; becoming a normal window again keeps the pages.
    EXPECT_TRUE(QTest::qWaitFor([&form] { return !(form.windowFlags() & Qt::WindowStaysOnTopHint); }));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(pages.count(), std::size(cases));
}

TEST_F(NotifyFormsTest, ClosingPagesAndTheWindow)
{
    ScreenNotificationForm form;
    for (const char* name : {"One", "Two", "Three"})
        form.showNotification(QString::fromUtf8(name), 1, 1, QStringLiteral("successful"), QStringLiteral("Done"));
    QTabWidget& pages = *form.pages();
    // Trims the padding the captions carry, so comparisons are made on task names alone.
    auto captions = [&pages] {
        QStringList texts;
        for (int i = 0; i < pages.count(); ++i)
            texts << pages.tabText(i).trimmed();
        return texts;
    };
    // Finds a page's close action by object name, checks that it is among the page widget's own
    // actions, and triggers it directly. An ASSERT here returns only from the lambda, so a missing
    // action fails the test and then the caller goes on.
    auto closeFromMenu = [&pages](int index) {
        QAction* close = pages.widget(index)->findChild<QAction*>(QStringLiteral("actClosePage"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QStringLiteral("Close"));
        EXPECT_TRUE(pages.widget(index)->actions().contains(close));
        close->trigger();
    };

    // Closing the middle page keeps the other two in order, and the window stays open while any
    // page remains.
    closeFromMenu(1);
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("One"), QStringLiteral("Three")}));
    EXPECT_TRUE(form.isVisible());
    closeFromMenu(0);
    EXPECT_EQ(captions(), QStringList{QStringLiteral("Three")});
    // Closing the last page hides the form.
    closeFromMenu(0);
    EXPECT_EQ(pages.count(), 0);
    EXPECT_FALSE(form.isVisible());

    // The same window takes the next notifications; Escape closes it with all its pages.
    form.showNotification(QStringLiteral("Four"), 1, 1, QStringLiteral("successful"), QString());
    form.showNotification(QStringLiteral("Five"), 0, 3, QStringLiteral("warnings"), QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("Four"), QStringLiteral("Five")}));
    // Escape hides the form and drops every page. The Close button below does the same, so the
    // next notification always starts from one page.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(pages.count(), 0);

    form.showNotification(QStringLiteral("Six"), 1, 2, QStringLiteral("errors"), QString());
    EXPECT_EQ(captions(), QStringList{QStringLiteral("Six")});
    form.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(pages.count(), 0);
}

TEST_F(NotifyFormsTest, F1OpensTheHelpPagesOfBothWindows)
{
    // An in-memory SQLite database under its own connection name, only so a Settings object can be
    // built for the tips window.
    Database db(QStringLiteral(":memory:"), QStringLiteral("notify-help"));
    Settings settings(db);
    UrlCatcher browser;
    ScreenNotificationForm notification;
    notification.showNotification(QStringLiteral("Nightly"), 1, 1, QStringLiteral("successful"), QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notification));
    // F1 on each window sends one help address to QDesktopServices. The catcher receives the two
    // in the order of the key presses.
    QTest::keyClick(&notification, Qt::Key_F1);
    ToolTipForm tips(settings);
    tips.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tips));
    QTest::keyClick(&tips, Qt::Key_F1);

    ASSERT_EQ(browser.urls.size(), 2);
    // The notification's help is a local file in the English help folder, matching the dictionary
    // chosen in SetUp, with "Notification" as the section fragment.
    EXPECT_TRUE(browser.urls[0].toLocalFile().endsWith(QLatin1String("/help/en/CreateNewTask.html")));
    EXPECT_EQ(browser.urls[0].fragment(), QStringLiteral("Notification"));
    EXPECT_TRUE(browser.urls[1].toLocalFile().endsWith(QLatin1String("/help/en/Tips.html")));
}

class ToolTipFormTest : public ::testing::Test {
protected:
    // Each test gets a fresh file database in its own temporary folder, with the full schema and
    // ShowToolTip set to "1".
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("en"));
        // The counter gives every test a database file and a connection name of its own, so no two
        // tests ever share either.
        const QString name = QStringLiteral("tips-test-%1").arg(++databases);
        db = std::make_unique<Database>(dir.file(name + QStringLiteral(".tid")), name);
        db->connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
        settings = std::make_unique<Settings>(*db);
        settings->write(QStringLiteral("ShowToolTip"), QStringLiteral("1"));
    }

    // Shared by every test of this fixture in the process, and it only grows.
    static inline int databases = 0;
    test::TempDir dir;
    // Declared after dir and before settings. Members are destroyed in reverse order, so settings
    // goes first, then the database, then the temporary folder.
    std::unique_ptr<Database> db;
    std::unique_ptr<Settings> settings;
};

TEST_F(ToolTipFormTest, StepsThroughTheFiveTips)
{
    ToolTipForm form(*settings);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* next = form.findChild<QPushButton*>(QStringLiteral("btnNext"));
    auto* back = form.findChild<QPushButton*>(QStringLiteral("btnBack"));
    auto* number = form.findChild<QLabel*>(QStringLiteral("lblTipNumber"));
    auto* tip = form.findChild<QLabel*>(QStringLiteral("lblTip"));
    // Next is the default button, so Enter moves on to the following tip.
    EXPECT_TRUE(next->isDefault());

    // Each step: the button pressed (nullptr: none), then what the window shows.
    struct Step {
        // The button to click before checking. nullptr checks the state the window opens with.
        QPushButton* press;
        int tip;
        bool backEnabled;
        bool nextEnabled;
    };
    // The walk runs past both ends. A sixth Next on tip 5 and a Back on tip 1 change nothing,
    // because clicks on a disabled button are ignored.
    const Step steps[] = {
        {nullptr, 1, false, true}, {next, 2, true, true}, {next, 3, true, true}, {next, 4, true, true},
        {next, 5, true, false},    {next, 5, true, false}, {back, 4, true, true}, {back, 3, true, true},
        {back, 2, true, true},     {back, 1, false, true}, {back, 1, false, true},
    };
    QStringList texts;
    for (const Step& step : steps) {
        if (step.press)
            QTest::mouseClick(step.press, Qt::LeftButton);
        SCOPED_TRACE(step.tip);
        EXPECT_EQ(form.tip(), step.tip);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Tips (%1 of 5)").arg(step.tip));
        EXPECT_EQ(number->text(), QStringLiteral("Tip %1").arg(step.tip));
        EXPECT_EQ(back->isEnabled(), step.backEnabled);
        EXPECT_EQ(next->isEnabled(), step.nextEnabled);
        // A text that starts with "[" is treated as an untranslated key; each tip must come from
        // the dictionary.
        EXPECT_FALSE(tip->text().startsWith(u'[')) << tip->text().toStdString();
        if (!texts.contains(tip->text()))
            texts << tip->text();
    }
    // Five different texts over the walk, equal to tipCount, so no two tips share a text.
    EXPECT_EQ(texts.size(), ToolTipForm::tipCount); // five different tips, all translated
}

TEST_F(ToolTipFormTest, TheBoxDecidesShowToolTipWhicheverWayTheWindowCloses)
{
    enum class Way { CloseButton, Escape, WindowClose };
    struct Case {
        const char* name;
        bool untick;
        Way way;
        const char* stored;
    };
    const Case cases[] = {
        {"kept ticked, Close", false, Way::CloseButton, "1"},
        {"unticked, Close", true, Way::CloseButton, "0"},
        {"unticked, Escape", true, Way::Escape, "0"},
        {"unticked, window closed", true, Way::WindowClose, "0"},
        {"kept ticked, Escape", false, Way::Escape, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored value starts as the opposite of the case's expected result. Only a write made
        // when the window closes can make the check pass. The box is expected ticked even when "0"
        // was stored.
        settings->write(QStringLiteral("ShowToolTip"), c.untick ? QStringLiteral("1") : QStringLiteral("0"));
        ToolTipForm form(*settings);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto* box = form.findChild<QCheckBox*>(QStringLiteral("chkShowTips"));
        EXPECT_TRUE(box->isChecked());
        if (c.untick)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(box->isChecked(), !c.untick);
        switch (c.way) {
        case Way::CloseButton:
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
            break;
        case Way::Escape:
            QTest::keyClick(&form, Qt::Key_Escape);
            break;
        case Way::WindowClose:
            form.close();
            break;
        }
        EXPECT_FALSE(form.isVisible());
        // The "?" default makes a missing key fail the comparison instead of matching an empty
        // expectation.
        EXPECT_EQ(settings->read(QStringLiteral("ShowToolTip"), QStringLiteral("?")), QString::fromUtf8(c.stored));
    }
}

// Both windows in both languages, kept for a person to look at.
TEST_F(ToolTipFormTest, Screenshots)
{
    // One line for each colour case and one with a web address, so the picture shows red, blue,
    // plain and linked text together.
    const QString log = QStringLiteral(
        "13.12.2026  08:00:00  Backup of task \"Documents\" started (full)\r\n"
        "13.12.2026  08:00:01  Files found: 1 204 (512 MB)\r\n"
        "13.12.2026  08:00:03  Warning: /home/user/Documents/locked.odt could not be read, skipped\r\n"
        "13.12.2026  08:01:40  Error: the storage /media/backup is full\r\n"
        "13.12.2026  08:01:41  Command: cancel\r\n"
        "13.12.2026  08:01:42  See http://example.com/help/storage-full for help\r\n"
        "13.12.2026  08:01:42  Task ended: Errors");
    for (const char* language : {"en", "ru"}) {
        test::useDictionary(QString::fromUtf8(language));
        // Only the result text depends on this; every other text comes from the dictionary
        // switched to just above.
        const bool russian = QLatin1String(language) == QLatin1String("ru");
        ScreenNotificationForm notification;
        notification.showNotification(QStringLiteral("Documents"), 1, 2,
                                      russian ? QStringLiteral("Есть ошибки") : QStringLiteral("Errors"), log);
        notification.showNotification(QStringLiteral("Office"), 0, 1, QStringLiteral("OK"), QString());
        // Makes the first notification current again, so the picture shows the page with the long
        // log and not the newest one.
        notification.pages()->setCurrentIndex(0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&notification));
        EXPECT_FALSE(test::saveScreenshot(&notification, QStringLiteral("notify-") + QLatin1String(language)).isEmpty());

        ToolTipForm tips(*settings);
        tips.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tips));
        // A tip from the middle, so both Back and Next show as enabled in the picture.
        tips.showTip(3);
        EXPECT_FALSE(test::saveScreenshot(&tips, QStringLiteral("notify-tips-") + QLatin1String(language)).isEmpty());
        // The longest tip fits its label.
        for (int tip = 1; tip <= ToolTipForm::tipCount; ++tip) {
            tips.showTip(tip);
            // Lets the label's layout follow the new text before its height is measured.
            QApplication::processEvents();
            auto* label = tips.findChild<QLabel*>(QStringLiteral("lblTip"));
            // The label must be at least as tall as its wrapped text needs at its present width;
            // otherwise the tip's end would be cut off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << language << " tip " << tip;
        }
    }
}

} // namespace
} // namespace tb::ui

#include "NotifyFormsTest.moc"
