// The time code dialog: the part text of every event kind, read back into the same fields, and
// the input it refuses.
#include "base/AppInfo.h"
#include "platform/Autostart.h"
#include "schedule/ScheduleCode.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/schedule/ScheduleUiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::click;
using test::setTime;
using test::typeNumber;

// The fixture adds nothing to ScheduleUi; its SetUp provides the English texts, the private config
// folder and the drive hook.
class TimeFormTest : public test::ScheduleUi {};

// The same two names that SetUp gives the drive hook; they are passed to every TimeForm as its
// drive list.
const QStringList kDrives = {QStringLiteral("BACKUP"), QStringLiteral("USB STICK")};

// Clears the combo's editable line and types the name key by key, so the text need not come from
// the list; blanks are kept as typed.
void typeDrive(TimeForm& form, const QString& name)
{
    auto* combo = form.findChild<QComboBox*>(QStringLiteral("cbDrive"));
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), name);
}

// A named row for the round-trip test: the event kind, the edits made to a new dialog, and the
// exact part text it must give.
struct PartCase {
    const char* name;
    int evType;
    std::function<void(TimeForm&)> fill;
    QString part;
};

TEST_F(TimeFormTest, EveryKindGivesItsPartAndReadsItBack)
{
    // Parts are key=value fields joined by '#'. Each kind is tried once with untouched defaults
    // and once or more with edits.
    const PartCase cases[] = {
        {"start, defaults", evStartup, [](TimeForm&) {}, QStringLiteral("PKon=15#onlyOneTime=1")},
        {"start, every start after 30 s", evStartup,
         [](TimeForm& f) {
             typeNumber(f, "edPauseStart", 30);
             click(f, "rbStartEvery");
         },
         QStringLiteral("PKon=30#onlyOneTime=0")},
        {"fixed time, new", evFixedTime, [](TimeForm&) {}, QStringLiteral("time=00:00")},
        {"fixed time 07:05", evFixedTime, [](TimeForm& f) { setTime(f, "edTime", 7, 5); },
         QStringLiteral("time=07:05")},
        {"every hour, defaults", evPeriodic, [](TimeForm&) {}, QStringLiteral("interval=1h")},
        {"every 45 minutes", evPeriodic,
         [](TimeForm& f) {
             typeNumber(f, "edInterval", 45);
             // Index 0 of the unit combo gives the "m" suffix: 45 with index 0 yields
             // "interval=45m".
             f.findChild<QComboBox*>(QStringLiteral("cbUnit"))->setCurrentIndex(0);
         },
         QStringLiteral("interval=45m")},
        {"every 2 hours from 08:00 to 18:30", evPeriodic,
         [](TimeForm& f) {
             typeNumber(f, "edInterval", 2);
             // The window fields are written only after chkWindow is ticked, and they come before
             // the interval in the part.
             click(f, "chkWindow");
             setTime(f, "edFrom", 8, 0);
             setTime(f, "edTo", 18, 30);
         },
         QStringLiteral("timestart=08:00#timeend=18:30#interval=2h")},
        {"device from the list, every time", evDevice,
         [](TimeForm& f) {
             // Index 1 of kDrives is "USB STICK", which the part names verbatim.
             f.findChild<QComboBox*>(QStringLiteral("cbDrive"))->setCurrentIndex(1);
             typeNumber(f, "edPauseDevice", 10);
             click(f, "rbDeviceEvery");
         },
         QStringLiteral("DeviceInsertOn=USB STICK#pauseAfterInsert=10#onlyOneTime=0")},
        {"device typed with trailing blanks", evDevice,
         [](TimeForm& f) { typeDrive(f, QStringLiteral("BACKUP  ")); },
         QStringLiteral("DeviceInsertOn=BACKUP  #pauseAfterInsert=3#onlyOneTime=1")},
        {"shutdown, defaults", evShutdown, [](TimeForm&) {}, QStringLiteral("PKoff=0#onlyOneTime=1")},
        {"every shutdown after 20 s", evShutdown,
         [](TimeForm& f) {
             typeNumber(f, "edPauseShutdown", 20);
             click(f, "rbShutdownEvery");
         },
         QStringLiteral("PKoff=20#onlyOneTime=0")},
    };
    // Each case builds a new dialog (empty part, " New" caption), fills it and presses OK. A
    // second dialog opened on the resulting part must show equal fields and give the identical
    // part, which proves that writing and reading the part agree.
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimeForm form(c.evType, {}, QStringLiteral(" New"), kDrives);
        test::showAndWait(form);
        c.fill(form);
        click(form, "btnOK");
        // ASSERT stops the whole test at the first refused case, because the later checks would
        // compare against an empty part.
        ASSERT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.part(), c.part);

        // Opened on its part, the dialog shows the same fields and gives the same part.
        TimeForm again(c.evType, c.part, QStringLiteral(" Change"), kDrives);
        test::showAndWait(again);
        EXPECT_EQ(again.fields(), form.fields());
        click(again, "btnOK");
        EXPECT_EQ(again.part(), c.part);
    }
}

TEST_F(TimeFormTest, StoredPartsOutsideTheLimitsAreShownInside)
{
    // A start pause of 2 is raised to 5, and a device pause of 5000 is cut to 1000, when the
    // stored part is read.
    EXPECT_EQ(timeCodeFieldsOf(evStartup, QStringLiteral("PKon=2#onlyOneTime=1")).pause, 5);
    EXPECT_EQ(timeCodeFieldsOf(evDevice, QStringLiteral("DeviceInsertOn=X#pauseAfterInsert=5000")).pause,
              1000);
    // The device's once-a-day choice needs "1"; the others are once a day unless "0".
    EXPECT_FALSE(timeCodeFieldsOf(evDevice, QStringLiteral("DeviceInsertOn=X#pauseAfterInsert=3")).onlyOnce);
    EXPECT_TRUE(timeCodeFieldsOf(evShutdown, QStringLiteral("PKoff=0")).onlyOnce);
    // A periodic part with no timestart/timeend fields leaves the window off, with from 00:00 and
    // to 23:00; hours is false for this 30m interval.
    const TimeCodeFields noWindow = timeCodeFieldsOf(evPeriodic, QStringLiteral("interval=30m"));
    EXPECT_FALSE(noWindow.window);
    EXPECT_FALSE(noWindow.hours);
    EXPECT_EQ(noWindow.from, QTime(0, 0));
    EXPECT_EQ(noWindow.to, QTime(23, 0));
}

struct RefusalCase {
    const char* name;
    int evType;
    std::function<void(TimeForm&)> fill;
    QString warning;
};

TEST_F(TimeFormTest, InputThatWouldBreakTheCodeIsRefusedAndKept)
{
    // Builds a fill that ticks the window and sets both ends on the hour, for example window(9, 8)
    // gives 09:00 to 08:00.
    const auto window = [](int fromHour, int toHour) {
        return [=](TimeForm& f) {
            click(f, "chkWindow");
            setTime(f, "edFrom", fromHour, 0);
            setTime(f, "edTo", toHour, 0);
        };
    };
    const auto drive = [](const char* name) {
        return [=](TimeForm& f) { typeDrive(f, QString::fromUtf8(name)); };
    };
    // %1 is replaced with the drive name as typed, so the expected warning quotes the exact
    // rejected text.
    const QString badDelimiters = QStringLiteral(
        "The drive name \"%1\" must not contain the characters #, =, ( or ), nor control characters.");
    // An equal or reversed window is refused, as is a blank name. A colon gets its own warning,
    // while #, = and parentheses share the delimiter warning, including a name shaped like a
    // field.
    const RefusalCase cases[] = {
        {"window 08:00 to 08:00", evPeriodic, window(8, 8),
         QStringLiteral("The time interval is not valid: it must end after it starts.")},
        {"window ending before it starts", evPeriodic, window(9, 8),
         QStringLiteral("The time interval is not valid: it must end after it starts.")},
        {"no drive name", evDevice, drive("   "), QStringLiteral("No drive name is given.")},
        {"drive name with a colon", evDevice, drive("D:"),
         QStringLiteral("The text \"D:\" contains characters that are not allowed.")},
        {"drive name with a field separator", evDevice, drive("A#B"),
         badDelimiters.arg(QStringLiteral("A#B"))},
        {"drive name with an equals sign", evDevice, drive("onlyOneTime=0"),
         badDelimiters.arg(QStringLiteral("onlyOneTime=0"))},
        {"drive name with parentheses", evDevice, drive("DISK (2)"),
         badDelimiters.arg(QStringLiteral("DISK (2)"))},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimeForm form(c.evType, {}, QStringLiteral(" New"), kDrives);
        test::showAndWait(form);
        c.fill(form);
        // The fields are captured before OK so the check can show that a refusal leaves the user's
        // input exactly as it was.
        const TimeCodeFields entered = form.fields();
        test::expectRefused(form, c.warning);
        // A refused dialog produces no part.
        EXPECT_TRUE(form.part().isEmpty());
        EXPECT_EQ(form.fields(), entered);
    }
}

TEST_F(TimeFormTest, StartEventOffersAndWritesTheAutostartEntry)
{
    // The entry path is derived from the application title and must lie under the fixture's config
    // folder, so the entry written below lands in the temporary folder.
    const QString entry = autostart::entryPath(AppInfo::current().title);
    ASSERT_TRUE(entry.startsWith(m_config->path()));
    {
        TimeForm form(evStartup, {}, QStringLiteral(" New"), kDrives);
        test::showAndWait(form);
        EXPECT_TRUE(form.findChild<QLabel*>(QStringLiteral("lblAutostart"))->isVisible());
        test::saveScreenshot(&form, QStringLiteral("schedule-time-1-start"));
        // With the box ticked, OK writes a non-empty autostart entry.
        click(form, "chkAutostart");
        click(form, "btnOK");
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    ASSERT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(QFile(entry).size() > 0);

    // Opened on an existing start part, the dialog hides both the autostart hint and the check
    // box.
    TimeForm form(evStartup, QStringLiteral("PKon=15#onlyOneTime=1"), QStringLiteral(" Change"), kDrives);
    test::showAndWait(form);
    EXPECT_FALSE(form.findChild<QLabel*>(QStringLiteral("lblAutostart"))->isVisible());
    EXPECT_FALSE(form.findChild<QCheckBox*>(QStringLiteral("chkAutostart"))->isVisible());
}

TEST_F(TimeFormTest, StartEventIsKeptWhenTheAutostartEntryCannotBeWritten)
{
    // The configuration folder is a file: no entry can be made below it.
    const QString blocked = m_config->write(QStringLiteral("not-a-folder"), "x");
    qputenv("XDG_CONFIG_HOME", blocked.toLocal8Bit());
    TimeForm form(evStartup, {}, QStringLiteral(" New"), kDrives);
    test::showAndWait(form);
    click(form, "chkAutostart");
    {
        test::WarningCatcher errors;
        click(form, "btnOK");
        // Exactly one message box is expected, and its text must name the failed shortcut.
        ASSERT_EQ(errors.texts().size(), 1);
        EXPECT_TRUE(errors.texts().front().contains(QStringLiteral("Unable to create startup shortcut")));
    }
    // The failure does not refuse the dialog: it is still accepted and gives the default start
    // part.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.part(), QStringLiteral("PKon=15#onlyOneTime=1"));
}

TEST_F(TimeFormTest, EveryPageOnScreen)
{
    struct Page {
        int evType;
        const char* part;
        const char* name;
    };
    // One page per kind other than start, each opened on a stored part; the start page is captured
    // in the autostart test.
    const Page pages[] = {
        {evFixedTime, "time=21:30", "schedule-time-2-fixed"},
        {evPeriodic, "timestart=08:00#timeend=18:00#interval=30m", "schedule-time-3-periodic"},
        {evDevice, "DeviceInsertOn=USB STICK#pauseAfterInsert=3#onlyOneTime=1", "schedule-time-4-device"},
        {evShutdown, "PKoff=0#onlyOneTime=1", "schedule-time-5-shutdown"},
    };
    for (const Page& page : pages) {
        TimeForm form(page.evType, QString::fromUtf8(page.part), QStringLiteral(" Change the time"), kDrives);
        test::showAndWait(form);
        // saveScreenshot must return a non-empty result for each page.
        EXPECT_FALSE(test::saveScreenshot(&form, QString::fromUtf8(page.name)).isEmpty());
    }
    // The Russian dictionary stays for the rest of this test; the next test's SetUp switches back
    // to English.
    test::useDictionary(QStringLiteral("ru"));
    TimeForm form(evPeriodic, QStringLiteral("interval=2h"), QStringLiteral(" Периодически"), kDrives);
    test::showAndWait(form);
    test::saveScreenshot(&form, QStringLiteral("schedule-time-3-periodic-ru"));
    TimeForm start(evStartup, {}, QStringLiteral(" При включении ПК"), kDrives);
    test::showAndWait(start);
    test::saveScreenshot(&start, QStringLiteral("schedule-time-1-start-ru"));
}

// The device list: removable volumes by label (else their folder's name) and labelled fixed
// volumes other than the root; network, memory and unlabelled fixed volumes are not offered.
TEST(DeviceNames, RemovableAndLabelledVolumes)
{
    // A fake root folder stands in for /proc and /dev, read through MountTableSource.
    test::TempDir root;
    // In mountinfo the mount point is the fifth field and the file system type follows " - ". \040
    // is the escaped space in "USB STICK".
    root.write(QStringLiteral("proc/self/mountinfo"),
               "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
               "40 28 8:17 / /media/user/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
               "41 28 8:33 / /media/user/CARD rw - exfat /dev/sdc1 rw\n"
               "42 28 253:0 / /home rw - ext4 /dev/dm-0 rw\n"
               "43 28 8:65 / /srv rw - ext4 /dev/sde1 rw\n"
               "44 28 0:50 / /mnt/office rw - cifs //server/Office rw\n"
               "45 28 0:52 / /tmp rw - tmpfs tmpfs rw\n");
    // Empty files stand in for the five block-device sources; the cifs and tmpfs mounts have none.
    for (const char* device : {"vda1", "sdb1", "sdc1", "dm-0", "sde1"})
        root.write(QStringLiteral("dev/") + QLatin1String(device), {});
    QDir().mkpath(root.file(QStringLiteral("dev/disk/by-label")));
    // udev-style by-label links point back at the device files, and \x20 encodes the space in the
    // label. sdc1 and sde1 have no label.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../vda1"), root.file(QStringLiteral("dev/disk/by-label/ROOTFS"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../sdb1"),
                            root.file(QStringLiteral("dev/disk/by-label/USB\\x20STICK"))));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../dm-0"), root.file(QStringLiteral("dev/disk/by-label/Home"))));
    // The expected list is sorted: CARD is named after its folder for lack of a label, and Home
    // and USB STICK after their labels. The root's ROOTFS, the unlabelled /srv, cifs and tmpfs are
    // all left out.
    EXPECT_EQ(TimeForm::deviceNameChoices(MountTableSource(root.path())),
              (QStringList{QStringLiteral("CARD"), QStringLiteral("Home"), QStringLiteral("USB STICK")}));
}

} // namespace
} // namespace tb::ui
