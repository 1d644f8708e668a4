// The source properties dialog on a real X server over real folders: what it writes is what the
// scan reads.
#include "ui/editor/ObjectPropertiesForm.h"

#include "ui/editor/BrowseForm.h"

#include "base/Translator.h"
#include "engine/scan/Scanner.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

// Answers the modal windows that open over the dialog, one step each, in order.
class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    // Every 20 ms the timer looks at the active modal widget. Each new modal window takes the next
    // step, and once the steps run out the script does nothing.
    explicit ModalScript(std::deque<Step> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // m_handled stops a window that is still open from taking a second step on a later
            // tick.
            if (!modal || modal == m_handled || m_steps.empty())
                return;
            // The window is recorded before its step runs, so ticks that come while the step is
            // busy skip it.
            m_handled = modal;
            Step step = std::move(m_steps.front());
            m_steps.pop_front();
            step(modal);
        });
        m_timer.start(20);
    }
    // False means fewer modal windows appeared than the script expected.
    bool finished() const { return m_steps.empty(); }

private:
    std::deque<Step> m_steps;
    // A QPointer turns null once the handled window is deleted, so it never compares equal to a
    // later window.
    QPointer<QWidget> m_handled;
    // The timer belongs to the script. It stops when the script goes out of scope, so each script
    // is active only within its block.
    QTimer m_timer;
};

// A step that reads a message box's text and closes it.
ModalScript::Step message(QStringList* texts)
{
    return [texts](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Anything other than a message box is recorded under its class name. The expectation on
        // the text then fails in a readable way.
        texts->append(box ? box->text() : u"<not a message box: "_s + QLatin1String(modal->metaObject()->className()) + u'>');
        modal->close();
    };
}

// A step that types an answer into the input box (cancels it with an empty answer).
ModalScript::Step answer(const QString& text)
{
    return [text](QWidget* modal) {
        auto* input = qobject_cast<QInputDialog*>(modal);
        if (!input) {
            ADD_FAILURE() << "expected the input box, got " << modal->metaObject()->className();
            modal->close();
            return;
        }
        input->setTextValue(text);
        // An empty answer cancels the input box and ends the dialog's asking loop.
        text.isEmpty() ? input->reject() : input->accept();
    };
}

// Clicks a check box or radio button on its indicator, as a user does.
void clickBox(QAbstractButton* button)
{
    // x = 8 lands on the indicator rather than the label, as a user's click would.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

QString tr(const char* text)
{
    // Expectations are written with the Russian source keys. They then follow whichever dictionary
    // is loaded.
    return Translate(QString::fromUtf8(text));
}

class ObjectPropertiesFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS"); // the messages are real boxes that the tests read
        test::useDictionary(u"en"_s);
        src = dir.file(u"src"_s);
        // The set covers a hidden file, a hidden folder, a read-only file and nested folders, so
        // each filter below has something to remove.
        for (const char* file : {"a.doc", "b.xls", "c.txt", ".hidden.txt", "ro.txt", "Temp/t.doc", "Temp/Sub/s.doc",
                                 "Keep/k.doc", "Keep/x.txt", ".cache/h.doc"})
            dir.write(u"src/"_s + QLatin1String(file), "data");
        // Removing the write bits makes ro.txt read-only, which the "no read-only" filter case
        // relies on.
        QFile::setPermissions(dir.file(u"src/ro.txt"_s), QFile::ReadOwner | QFile::ReadGroup);
        // The static copy is taken on the first SetUp only, before any test has replaced the
        // chooser. Later tests can still get the real one through browse.
        static const LocalChooser realChooser = objectPropertiesChooser();
        browse = realChooser;
        objectPropertiesChooser() = [this](QWidget*, const LocalChooserRequest& request) {
            requests.append(request);
            TMassSourceData objects;
            for (const QString& path : chosen) {
                TSourceData object;
                object.fullpath = path;
                object.objectType = QFileInfo(path).isDir() ? 1 : 2;
                objects.append(object);
            }
            return objects;
        };
    }
    void TearDown() override { test::useDictionary(u"en"_s); }

    TSourceData folderObject() const
    {
        TSourceData object;
        object.fullpath = src;
        object.objectType = 1;
        object.masks = u"*.*"_s;
        // fillDisplayTexts fills the derived texts such as excludedObjects_st. The object can then
        // compare equal to what the dialog returns.
        fillDisplayTexts(object);
        return object;
    }
    template <class W>
    W* find(QWidget& form, const char* name)
    {
        W* w = form.findChild<W*>(QLatin1String(name));
        // This is a non-fatal check because the function returns a value. On a miss the caller
        // gets nullptr.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Relative paths that a scan of the object takes.
    QStringList scanned(const TSourceData& object)
    {
        ScanRequest request;
        // The object is packed as a one-item local source list and scanned the way a task would
        // scan it.
        request.sourceList = PackSourceData(LocalSources, {}, {object});
        const ScanResult result = scanLocal(request);
        QStringList paths;
        for (const TSourceFile& file : result.files)
            paths << file.relativePath();
        // Sorting removes the scan's own order. The code-unit order puts dot names first, then
        // uppercase, then lowercase: ".cache|h.doc" comes before "Keep|k.doc", which comes before
        // "a.doc".
        paths.sort();
        return paths;
    }

    test::TempDir dir;
    QString src;
    QStringList chosen;
    QVector<LocalChooserRequest> requests;
    LocalChooser browse; // the local file chooser itself
};

struct FilterCase {
    const char* name;
    bool inclusive;
    const char* masks;
    // The attribute names are joined with ';', for example "faReadOnly;faSysFile".
    const char* excludedAttr;
    // Each entry is "type:relative path;" with 1 for a folder and 2 for a file. "-1" means no
    // sub-folders.
    const char* excludedObjects;
    // Folder levels are joined with '|', as relativePath() returns them.
    QStringList expected; // relative paths the scan takes
};

// Every filter the dialog can write survives the dialog, the packed text and the scan.
TEST_F(ObjectPropertiesFormTest, FiltersRoundTripThroughTheSourceListIntoTheScan)
{
    const QStringList all = {u".cache|h.doc"_s, u".hidden.txt"_s, u"Keep|k.doc"_s, u"Keep|x.txt"_s, u"Temp|Sub|s.doc"_s,
                             u"Temp|t.doc"_s,   u"a.doc"_s,       u"b.xls"_s,      u"c.txt"_s,      u"ro.txt"_s};
    // Worked example for "all three": *.doc keeps a.doc, k.doc, t.doc, s.doc and h.doc. Hidden
    // drops .cache/h.doc and Keep drops k.doc, which leaves Temp|Sub|s.doc, Temp|t.doc and a.doc.
    const FilterCase cases[] = {
        {"everything", true, "*.*", "", "", all},
        {"only doc", true, "*.doc", "", "",
         {u".cache|h.doc"_s, u"Keep|k.doc"_s, u"Temp|Sub|s.doc"_s, u"Temp|t.doc"_s, u"a.doc"_s}},
        {"except doc and xls", false, "*.doc;*.xls", "", "",
         {u".hidden.txt"_s, u"Keep|x.txt"_s, u"c.txt"_s, u"ro.txt"_s}},
        {"no hidden", true, "*.*", "faHidden", "",
         {u"Keep|k.doc"_s, u"Keep|x.txt"_s, u"Temp|Sub|s.doc"_s, u"Temp|t.doc"_s, u"a.doc"_s, u"b.xls"_s, u"c.txt"_s,
          u"ro.txt"_s}},
        {"no read-only", true, "*.*", "faReadOnly;faSysFile", "",
         {u".cache|h.doc"_s, u".hidden.txt"_s, u"Keep|k.doc"_s, u"Keep|x.txt"_s, u"Temp|Sub|s.doc"_s, u"Temp|t.doc"_s,
          u"a.doc"_s, u"b.xls"_s, u"c.txt"_s}},
        {"folder and file excluded", true, "*.*", "", "1:Temp;2:c.txt;",
         {u".cache|h.doc"_s, u".hidden.txt"_s, u"Keep|k.doc"_s, u"Keep|x.txt"_s, u"a.doc"_s, u"b.xls"_s, u"ro.txt"_s}},
        {"nested folder excluded", true, "*.doc", "", "1:Temp/Sub;",
         {u".cache|h.doc"_s, u"Keep|k.doc"_s, u"Temp|t.doc"_s, u"a.doc"_s}},
        {"no subfolders", true, "*.*", "", "-1", {u".hidden.txt"_s, u"a.doc"_s, u"b.xls"_s, u"c.txt"_s, u"ro.txt"_s}},
        {"all three", true, "*.doc", "faHidden", "1:Keep;", {u"Temp|Sub|s.doc"_s, u"Temp|t.doc"_s, u"a.doc"_s}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSourceData object = folderObject();
        object.IsInclusiveMask = c.inclusive;
        object.masks = QString::fromUtf8(c.masks);
        object.excludedAttr = QString::fromUtf8(c.excludedAttr);
        object.excludedObjects = QString::fromUtf8(c.excludedObjects);
        fillDisplayTexts(object);

        ObjectPropertiesForm form({});
        form.load(object);
        form.show();
        // OK is pressed without touching anything, so the dialog must hand back exactly what it
        // loaded.
        QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
        ASSERT_EQ(form.QDialog::result(), QDialog::Accepted);
        const TSourceData& edited = form.editedObject();
        EXPECT_EQ(edited, object);
        // The edited object is packed into the source list text and read back. The exclusions must
        // survive that text form.
        const TSourceList back = ReadSourceData(PackSourceData(LocalSources, {}, {edited}));
        ASSERT_EQ(back.items.size(), 1);
        EXPECT_EQ(back.items[0].excludedObjects, object.excludedObjects);
        EXPECT_EQ(scanned(back.items[0]), c.expected);
    }
}

// Filters set by hand in the dialog reach the scan.
TEST_F(ObjectPropertiesFormTest, FiltersChosenInTheDialogAreWhatTheScanApplies)
{
    ObjectPropertiesForm form({});
    form.load(folderObject());
    form.show();
    // rb3 makes the masks exclusive; IsInclusiveMask ends up false.
    clickBox(find<QRadioButton>(form, "rb3"));
    EXPECT_EQ(test::unnamedControls(&form), QStringList());
    QStringList messages;
    {
        // "doc" becomes "*.doc"; two masks in one line are refused and asked again; "*.*" adds nothing.
        ModalScript script({answer(u"doc"_s)});
        QTest::mouseClick(find<QPushButton>(form, "btnAddMask"), Qt::LeftButton);
        // Each script is made just before its click, and the earlier ones have no steps left. So
        // only the newest answers the input boxes.
        ModalScript again({answer(u"*.XLS;*.txt"_s), message(&messages), answer(u"*.*"_s)});
        QTest::mouseClick(find<QPushButton>(form, "btnAddMask"), Qt::LeftButton);
        // A mask that is already listed is refused with a message. The empty answer then cancels
        // the box.
        ModalScript duplicate({answer(u"*.doc"_s), message(&messages), answer({})});
        QTest::mouseClick(find<QPushButton>(form, "btnAddMask"), Qt::LeftButton);
        // "*.XLS" is stored lower-cased: the final masks read "*.doc;*.xls".
        ModalScript upper({answer(u"*.XLS"_s)});
        QTest::mouseClick(find<QPushButton>(form, "btnAddMask"), Qt::LeftButton);
        EXPECT_TRUE(script.finished() && again.finished() && duplicate.finished() && upper.finished());
    }
    ASSERT_EQ(messages.size(), 2);
    // formatText puts the refused line into the %s of the translated text.
    EXPECT_EQ(messages[0], formatText(tr("[1833]Обнаружены недопустимые символы в названии расширения \"%s\". Возможно "
                                         "вы ввели несколько масок в одной строке. Необходимо вводить по одной маске."),
                                      {u"*.XLS;*.txt"_s}));
    EXPECT_TRUE(messages[1].startsWith(u"The mask \"*.doc\""_s)) << messages[1].toStdString();
    EXPECT_TRUE(form.masksChanged());

    clickBox(find<QRadioButton>(form, "rbAttr2"));
    clickBox(find<QCheckBox>(form, "chkHidden"));
    // rbSub2 turns on the exclusion list. btnAddSubFolder asks the chooser in tick mode for the
    // source folder, with a trailing slash.
    clickBox(find<QRadioButton>(form, "rbSub2"));
    chosen = {src + u"/Temp"_s, src + u"/c.txt"_s};
    QTest::mouseClick(find<QPushButton>(form, "btnAddSubFolder"), Qt::LeftButton);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].tickMode);
    EXPECT_EQ(requests[0].folder, src + u'/');
    EXPECT_EQ(find<QLabel>(form, "lblSubCount")->text(), u"Objects selected for exclusion: 2"_s);
    test::saveScreenshot(&form, u"props-folder"_s);

    QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(form.QDialog::result(), QDialog::Accepted);
    const TSourceData& edited = form.editedObject();
    // Every file is dropped except Keep/x.txt and ro.txt. .cache/h.doc and .hidden.txt are hidden,
    // Temp and c.txt are excluded, and a.doc, k.doc and b.xls match the masks.
    EXPECT_FALSE(edited.IsInclusiveMask);
    EXPECT_EQ(edited.masks, u"*.doc;*.xls"_s);
    EXPECT_EQ(edited.excludedAttr, u"faHidden"_s);
    EXPECT_EQ(edited.excludedObjects, u"1:Temp;2:c.txt;"_s);
    EXPECT_EQ(edited.excludedObjects_st, u"Except: Temp; c.txt"_s);
    EXPECT_EQ(scanned(edited), (QStringList{u"Keep|x.txt"_s, u"ro.txt"_s}));
}

// The adding rule: nothing inside an excluded folder, no duplicates, and a folder replaces what it holds.
TEST_F(ObjectPropertiesFormTest, ExclusionsKeepOnlyOutermostObjectsSortedFoldersFirst)
{
    // The asserts expect 0 both for an added object and for one swallowed by a folder already
    // listed, and 2 for an exact duplicate.
    ExclusionList list;
    EXPECT_EQ(list.add(2, u"a.txt"_s), 0);
    EXPECT_EQ(list.add(1, u"Temp/A"_s), 0);
    list.add(1, u"Temp/B"_s);
    list.add(1, u"TempX"_s);
    // pack() writes folders first, then files.
    EXPECT_EQ(list.pack(), u"1:Temp/A;1:Temp/B;1:TempX;2:a.txt;"_s);
    EXPECT_EQ(list.add(1, u"Temp"_s), 0); // replaces Temp/A and Temp/B, keeps TempX
    EXPECT_EQ(list.pack(), u"1:Temp;1:TempX;2:a.txt;"_s);
    EXPECT_EQ(list.add(1, u"Temp/Sub"_s), 0); // inside Temp: Temp is selected, nothing added
    EXPECT_EQ(list.add(2, u"a.txt"_s), 2);    // already there
    list.add(1, u"temp"_s);                    // another folder on a case-sensitive file system
    // The order here is case-insensitive first: Temp and temp tie ahead of TempX, and Temp comes
    // before temp.
    EXPECT_EQ(list.pack(), u"1:Temp;1:temp;1:TempX;2:a.txt;"_s);

    ExclusionList read;
    // read() applies the adding rule too: Temp swallows Temp/A, and the folder moves ahead of the
    // file.
    read.read(u"2:a.txt;1:Temp/A;1:Temp;"_s);
    EXPECT_EQ(read.pack(), u"1:Temp;2:a.txt;"_s);

    // In the dialog: only objects inside the source folder, names with ";" refused with a message.
    dir.write(u"src/x;y.txt"_s, "data");
    dir.write(u"src/line\nbreak"_s, "data");
    TSourceData object = folderObject();
    object.excludedObjects = u"1:Temp;"_s;
    ObjectPropertiesForm form({});
    form.load(object);
    form.show();
    // Temp/Sub lies inside the listed Temp, "other" lies outside src, and src itself is not inside
    // itself: these three are dropped without a message. The names with ';' and a line break share
    // one message. Only Keep is added.
    chosen = {src + u"/Temp/Sub"_s, dir.file(u"other"_s), src + u"/x;y.txt"_s, src + u"/line\nbreak"_s, src + u"/Keep"_s, src};
    QStringList messages;
    ModalScript script({message(&messages)});
    QTest::mouseClick(find<QPushButton>(form, "btnAddSubFolder"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(u"x;y.txt"_s) && messages[0].contains(u"line\nbreak"_s)) << messages[0].toStdString();
    auto* list2 = find<QTreeWidget>(form, "lvSubFolders");
    ASSERT_EQ(list2->topLevelItemCount(), 2);
    EXPECT_EQ(list2->topLevelItem(0)->text(0), u"Keep"_s);
    EXPECT_EQ(list2->topLevelItem(1)->text(0), u"Temp"_s);

    // Delete removes the selection; OK with an empty list is refused.
    list2->selectAll();
    QTest::keyClick(list2, Qt::Key_Delete);
    EXPECT_EQ(list2->topLevelItemCount(), 0);
    // An empty exclusion list while excluding sub-folders is refused on OK, and the dialog stays
    // open.
    ModalScript refuse({message(&messages)});
    QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], tr("[889]Необходимо выбрать подпапки и файлы для исключения"));
    EXPECT_TRUE(form.isVisible());
}

// The local file chooser offers the folder's contents; what is ticked there is excluded.
TEST_F(ObjectPropertiesFormTest, ExclusionsComeFromTheLocalFileChooser)
{
    // The real chooser is put back, so a TBrowseForm opens modally over the dialog.
    objectPropertiesChooser() = browse;
    TSourceData object = folderObject();
    object.excludedObjects = u"1:Temp;"_s;
    ObjectPropertiesForm form({});
    form.load(object);
    form.show();
    bool offered = false;
    ModalScript script({[&](QWidget* modal) {
        auto* chooser = qobject_cast<TBrowseForm*>(modal);
        ASSERT_NE(chooser, nullptr);
        // The source folder's contents are offered as top-level rows, so Keep and a.doc can be
        // found without opening anything.
        offered = chooser->findRow(src + u"/Keep"_s) && chooser->findRow(src + u"/a.doc"_s);
        for (const char* name : {"/Keep", "/a.doc"})
            if (QTreeWidgetItem* row = chooser->findRow(src + QLatin1String(name)))
                row->setCheckState(0, Qt::Checked);
        chooser->btnOKClick();
    }});
    QTest::mouseClick(find<QPushButton>(form, "btnAddSubFolder"), Qt::LeftButton);
    EXPECT_TRUE(offered);
    QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(form.QDialog::result(), QDialog::Accepted);
    // Keep and a.doc join the existing Temp, with the folders sorted first.
    EXPECT_EQ(form.editedObject().excludedObjects, u"1:Keep;1:Temp;2:a.doc;"_s);
}

TEST_F(ObjectPropertiesFormTest, ObjectPathRules)
{
    struct PathCase {
        QString path;
        bool valid;
    };
    // Paths must be absolute with no empty component ("/a//b"), except the leading "//" of a
    // share. '<' without a matching '>' is refused while "/a<b>" passes. A single component may
    // have 255 characters, but not 256.
    const PathCase cases[] = {
        {u"/home/user/Data"_s, true},
        {u"/"_s, true},
        {u"//server/share"_s, true},
        {u"/a<b>"_s, true},
        {u"Data"_s, false},
        {u"home/user"_s, false},
        {u"/a//b"_s, false},
        {u"/a<b"_s, false},
        {u"/a*b"_s, false},
        {u"/a|b"_s, false},
        {u"/a"_s + QChar(0) + u"b"_s, false},
        {u"/a\nb"_s, false},
        {u"/"_s + QString(256, u'n'), false},
        {u"/"_s + QString(255, u'n'), true},
        {QString(PATH_MAX, u'/').replace(QStringLiteral("//"), QStringLiteral("/x")), false},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(isValidObjectPath(c.path), c.valid) << c.path.left(40).toStdString();

    struct NamesCase {
        QString path;
        QString folder;
        QString create;
    };
    // The root and relative text give no names. A share has a folder name but nothing to create.
    // Blanks and a trailing slash are trimmed before the last component is taken.
    const NamesCase names[] = {
        {u"/"_s, {}, {}},
        {u"//server/share"_s, u"share"_s, {}},
        {u"//server/share/Data/"_s, u"Data"_s, u"Data"_s},
        {u" /home/Data/ "_s, u"Data"_s, u"Data"_s},
        {u"Data"_s, {}, {}},
    };
    for (const NamesCase& c : names) {
        const ObjectNames got = objectNamesOf(c.path);
        EXPECT_EQ(got.folderName, c.folder) << c.path.toStdString();
        EXPECT_EQ(got.createName, c.create) << c.path.toStdString();
    }
}

// OK refuses paths the scan could not take, with the dialog's messages, and keeps the dialog open.
TEST_F(ObjectPropertiesFormTest, OkRefusesBadPaths)
{
    TSourceData other = folderObject();
    other.fullpath = dir.file(u"src/Keep"_s);
    const QString file = dir.file(u"src/a.doc"_s);
    struct PathCase {
        const char* name;
        QString path;
        QString message;
    };
    // "already listed" is typed with a trailing slash but still matches the other source; the
    // message shows the path without the slash. A file typed for a folder object gets the
    // folder-not-found message.
    const PathCase cases[] = {
        {"empty", u"  "_s, tr("[893]Необходимо указать путь к файлу или папке.")},
        {"relative", u"src/Temp"_s,
         formatText(tr("[906]Путь к объекту \"%s\" некорректен. Необходимо изменить путь."), {u"src/Temp"_s})},
        {"NUL", src + QChar(0), formatText(tr("[906]Путь к объекту \"%s\" некорректен. Необходимо изменить путь."), {src + QChar(0)})},
        {"too long", u"/"_s + QString(300, u'x'),
         formatText(tr("[906]Путь к объекту \"%s\" некорректен. Необходимо изменить путь."), {u"/"_s + QString(300, u'x')})},
        {"missing", src + u"/none"_s,
         formatText(tr("[1830]Папка \"%s\" не найдена. Необходимо изменить путь."), {src + u"/none"_s})},
        {"a file for a folder", file,
         formatText(tr("[1830]Папка \"%s\" не найдена. Необходимо изменить путь."), {file})},
        {"already listed", other.fullpath + u'/',
         formatText(tr("[1832]Объект \"%s\" уже есть в списке источников."), {other.fullpath})},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPropertiesForm form({});
        // The second argument holds the task's other sources, which the duplicate check runs
        // against.
        form.load(folderObject(), {other});
        form.show();
        find<QLineEdit>(form, "edPath")->setText(c.path);
        QStringList messages;
        ModalScript script({message(&messages)});
        QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_TRUE(form.isVisible());
        // After every refusal the focus returns to the path field.
        EXPECT_EQ(form.focusWidget(), find<QLineEdit>(form, "edPath"));
    }

    // A file object opens with every filter disabled and returns none.
    TSourceData fileObject;
    fileObject.fullpath = file;
    fileObject.objectType = 2;
    ObjectPropertiesForm form({});
    form.load(fileObject);
    form.show();
    // All eight filter radio buttons are disabled for a file object.
    for (const char* name : {"rb1", "rb2", "rb3", "rbAttr1", "rbAttr2", "rbSub0", "rbSub1", "rbSub2"})
        EXPECT_FALSE(find<QRadioButton>(form, name)->isEnabled()) << name;
    EXPECT_FALSE(find<QCheckBox>(form, "chkNeedCreateThisFolder")->isVisible());
    EXPECT_EQ(find<QLabel>(form, "lblCaption")->text(), u"Properties of the selected file \"a.doc\""_s);
    test::saveScreenshot(&form, u"props-file"_s);
    // The location chooser offers files; a folder is refused for a file object.
    chosen = {src};
    QStringList messages;
    ModalScript script({message(&messages)});
    QTest::mouseClick(find<QPushButton>(form, "btnLocation"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], tr("[959]Необходимо выбрать файл."));
    // The request for a file object asks the chooser to show files.
    EXPECT_TRUE(requests.back().filesShown);
    EXPECT_EQ(find<QLineEdit>(form, "edPath")->text(), file);
    QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
    ASSERT_EQ(form.QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(form.editedObject().masks, QString());
    EXPECT_EQ(form.editedObject().excludedAttr, QString());
    EXPECT_EQ(form.editedObject().excludedObjects, QString());
    EXPECT_EQ(scanned(form.editedObject()), QStringList{u"a.doc"_s});
}

// A task that keeps full paths always creates the folder: unticking is undone with a warning.
TEST_F(ObjectPropertiesFormTest, FullPathLockKeepsTheCreateFolderOption)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        ObjectPropertiesOptions options;
        options.fullPathLock = locked;
        TSourceData object = folderObject();
        object.NeedCreateThisFolder = true;
        ObjectPropertiesForm form(options);
        form.load(object);
        form.show();
        auto* chk = find<QCheckBox>(form, "chkNeedCreateThisFolder");
        ASSERT_TRUE(chk->isVisible());
        EXPECT_EQ(chk->text(), u"Create the folder \"src\" inside the backup"_s);
        QStringList messages;
        ModalScript script({message(&messages)});
        clickBox(chk);
        // The 100 ms give the 20 ms script time to answer the warning and the dialog time to put
        // the tick back.
        QTest::qWait(100);
        // The untick sticks only when the task is not locked to full paths.
        EXPECT_EQ(chk->isChecked(), locked);
        if (locked) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages[0],
                      formatText(tr("[844]Эта папка в любом случае будет создана, поскольку в свойствах задания "
                                    "указано%s\"[x]%s\""),
                                 {u"\r\n"_s, tr("[856]Сохранять полные пути при добавлении в резервную копию")}));
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
        QTest::mouseClick(find<QPushButton>(form, "btnOK"), Qt::LeftButton);
        ASSERT_EQ(form.QDialog::result(), QDialog::Accepted);
        EXPECT_EQ(form.editedObject().NeedCreateThisFolder, locked);
    }

    // The root and a share have no folder of their own to create.
    ObjectPropertiesForm form({});
    TSourceData root = folderObject();
    root.fullpath = u"/"_s;
    form.load(root);
    form.show();
    EXPECT_FALSE(find<QCheckBox>(form, "chkNeedCreateThisFolder")->isVisible());
    EXPECT_EQ(find<QLabel>(form, "lblCaption")->text(), u"Properties of the selected folder"_s);
}

TEST_F(ObjectPropertiesFormTest, RussianScreenshot)
{
    test::useDictionary(u"ru"_s);
    ObjectPropertiesOptions options;
    // Each remembered set pairs the inclusive flag with its masks joined by ';'.
    options.rememberedMasks = {{true, u"*.doc;*.xls"_s}, {false, u"*.tmp"_s}};
    TSourceData object = folderObject();
    object.IsInclusiveMask = true;
    object.masks = u"*.doc;*.xls"_s;
    object.excludedAttr = u"faHidden;faSysFile"_s;
    object.excludedObjects = u"1:Temp;2:c.txt;"_s;
    ObjectPropertiesForm form(options);
    form.load(object);
    form.show();
    // Choosing a ready-made set applies it.
    auto* pick = form.findChild<QComboBox*>(u"cbNabor"_s);
    ASSERT_NE(pick, nullptr);
    ASSERT_EQ(pick->count(), 2);
    test::saveScreenshot(&form, u"props-folder-ru"_s);
    // The combo shows a set's masks with "; " between them.
    EXPECT_EQ(pick->itemText(0), u"*.doc; *.xls"_s);
    // Choosing the second set applies its exclusive "*.tmp": rb3 is checked, and the mask list is
    // replaced by that one mask. The combo then falls back to no selection.
    emit pick->activated(1);
    EXPECT_TRUE(form.findChild<QRadioButton*>(u"rb3"_s)->isChecked());
    auto* masks = form.findChild<QListWidget*>(u"lstMasks"_s);
    ASSERT_EQ(masks->count(), 1);
    EXPECT_EQ(masks->item(0)->text(), u"*.tmp"_s);
    EXPECT_EQ(pick->currentIndex(), -1);
}

} // namespace
} // namespace tb::ui
