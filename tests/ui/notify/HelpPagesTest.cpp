// The help pages: every link inside the help tree leads to a page and an anchor that exist, no
// page reaches outside it, and every topic and anchor the windows open is there in both languages.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// Every help topic is looked for under each of these folders.
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("ru")};

struct Page {
    // Values of id attributes on any element and of name attributes on <a>.
    QSet<QString> anchors;
    QStringList links; // href and src values as written
    QString error;     // not well-formed, or a forbidden element
};

// The pages are written as well-formed XHTML, so that a reader can check every tag is closed.
Page readPage(const QString& path)
{
    Page page;
    QFile file(path);
    // An unreadable page gets an error and no anchors or links.
    if (!file.open(QIODevice::ReadOnly)) {
        page.error = QStringLiteral("cannot be read");
        return page;
    }
    const QByteArray data = file.readAll();
    // Decoding turns invalid UTF-8 into replacement characters, so encoding again gives different
    // bytes; parsing still goes on to collect anchors and links.
    if (QString::fromUtf8(data).toUtf8() != data)
        page.error = QStringLiteral("not UTF-8");
    QXmlStreamReader xml(data);
    // Only start tags are examined, and element and attribute names are lower-cased, so upper-case
    // tags are caught too.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString element = xml.name().toString().toLower();
        if (element == QLatin1String("script") || element == QLatin1String("iframe") || element == QLatin1String("object"))
            page.error = QStringLiteral("has a <%1>").arg(element);
        for (const QXmlStreamAttribute& attribute : xml.attributes()) {
            const QString name = attribute.name().toString().toLower();
            if (name == QLatin1String("id") || (element == QLatin1String("a") && name == QLatin1String("name")))
                page.anchors.insert(attribute.value().toString());
            else if (name == QLatin1String("href") || name == QLatin1String("src"))
                page.links << attribute.value().toString();
            else if (name.startsWith(QLatin1String("on")))
                page.error = QStringLiteral("has a script attribute %1").arg(name);
        }
    }
    // A parse error replaces any earlier error; only the last one found is kept.
    if (xml.hasError())
        page.error = xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber());
    return page;
}

class HelpPagesTest : public ::testing::Test {
protected:
    static QString root() { return sourceDir() + QStringLiteral("/resources/help"); }

    // Every page is read once for the whole suite and keyed by canonical path, so the canonical
    // targets worked out from links find them.
    static void SetUpTestSuite()
    {
        QDirIterator it(root(), {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QFileInfo(it.next()).canonicalFilePath();
            pages().insert(path, readPage(path));
        }
    }
    // A function-local static is used so that SetUpTestSuite and each test share one table.
    static QHash<QString, Page>& pages()
    {
        static QHash<QString, Page> all;
        return all;
    }
    // Path of a topic's page in a language ("" topic: the contents).
    static QString topicPath(const QString& language, const QString& topic)
    {
        // canonicalFilePath gives an empty string for a file that does not exist, so a missing
        // topic never matches a key; e.g. ("ru", "") resolves to help/ru/index.html.
        return QFileInfo(root() + u'/' + language + u'/' + (topic.isEmpty() ? QStringLiteral("index") : topic)
                         + QStringLiteral(".html"))
            .canonicalFilePath();
    }
};

TEST_F(HelpPagesTest, PagesAreWellFormedAndLinkOnlyInsideTheTree)
{
    // With no pages found, every loop below would pass with nothing checked.
    ASSERT_FALSE(pages().isEmpty());
    // The trailing slash stops a sibling folder whose name begins with "help" from counting as
    // inside the tree.
    const QString tree = QFileInfo(root()).canonicalFilePath() + u'/';
    for (auto it = pages().cbegin(); it != pages().cend(); ++it) {
        const QString relative = it.key().mid(tree.size());
        SCOPED_TRACE(relative.toStdString());
        EXPECT_TRUE(it->error.isEmpty()) << it->error.toStdString();
        for (const QString& link : it->links) {
            SCOPED_TRACE(link.toStdString());
            const QUrl url(link);
            ASSERT_TRUE(url.isValid());
            EXPECT_TRUE(url.scheme().isEmpty() && url.host().isEmpty()) << "leads outside the help";
            // External links have already failed above and have no file to resolve, so they are
            // skipped.
            if (!url.scheme().isEmpty() || !url.host().isEmpty())
                continue;
            // A link with only a fragment, like "#top", targets its own page; any other path is
            // resolved against the page's folder, and a missing file gives an empty path.
            const QString target = url.path().isEmpty()
                                       ? it.key()
                                       : QFileInfo(QFileInfo(it.key()).dir(), url.path()).canonicalFilePath();
            ASSERT_FALSE(target.isEmpty()) << "no such file";
            EXPECT_TRUE(target.startsWith(tree)) << "leads outside the help";
            // A fragment can only be checked on a parsed help page, so a fragment on an image or
            // other file fails.
            if (url.hasFragment()) {
                ASSERT_TRUE(pages().contains(target)) << "anchor on a page that is not a help page";
                EXPECT_TRUE(pages()[target].anchors.contains(url.fragment())) << "no such anchor";
            }
        }
    }
}

TEST_F(HelpPagesTest, BothLanguagesHaveTheSamePagesAndAnchors)
{
    const QString tree = QFileInfo(root()).canonicalFilePath();
    for (auto it = pages().cbegin(); it != pages().cend(); ++it) {
        // Cuts the tree and its slash, so "en/x.html" is the relative path.
        const QString relative = it.key().mid(tree.size() + 1);
        if (!relative.startsWith(QLatin1String("en/")))
            continue;
        SCOPED_TRACE(relative.toStdString());
        // Only the base name is kept, so en/sub/x.html would be compared with ru/x.html; the
        // Russian anchor set must equal the English one exactly.
        const QString russian = topicPath(QStringLiteral("ru"), QFileInfo(relative).completeBaseName());
        ASSERT_TRUE(pages().contains(russian)) << "no Russian page";
        EXPECT_EQ(pages()[russian].anchors, it->anchors);
    }
    // Both languages need a contents page, and the tree needs an index.html at its root.
    for (const QString& language : kLanguages)
        EXPECT_TRUE(pages().contains(topicPath(language, {}))) << language.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/index.html")));
}

// Where the windows point: the calls written in the windows' code, and the topics of windows
// whose calls choose the topic at run time.
TEST_F(HelpPagesTest, EveryTopicTheWindowsOpenExists)
{
    // Seeded with topics the windows choose at run time, which a search of their code cannot find;
    // an empty anchor means the page alone.
    QSet<QPair<QString, QString>> used = {
        {QStringLiteral("MainWindow"), {}},
        {QStringLiteral("TaskPages"), QStringLiteral("Sources")},
        {QStringLiteral("TaskPages"), QStringLiteral("Schedule")},
        {QStringLiteral("TaskPages"), QStringLiteral("Backups")},
        {QStringLiteral("TaskPages"), QStringLiteral("Log")},
        {QStringLiteral("TaskPages"), QStringLiteral("Changes")},
        {QStringLiteral("CreateNewTask"), {}},
        {QStringLiteral("CreateNewTask"), QStringLiteral("BackupType")},
        {QStringLiteral("CreateNewTask"), QStringLiteral("ZIP")},
        {QStringLiteral("CreateNewTask"), QStringLiteral("Storages")},
        {QStringLiteral("CreateNewTask"), QStringLiteral("Schedule")},
        {QStringLiteral("CreateNewTask"), QStringLiteral("Notification")},
        {QStringLiteral("Groups"), {}},
        {QStringLiteral("AdditionalTaskProperties"), {}},
        {QStringLiteral("AdditionalTaskProperties"), QStringLiteral("Other")},
        {QStringLiteral("QueueManagement"), {}},
        {QStringLiteral("Settings"), {}},
        {QStringLiteral("ViewBackups"), {}},
        {QStringLiteral("ViewBackups"), QStringLiteral("CheckBackups")},
        {QStringLiteral("Tips"), {}},
    };
    // openHelp(parent, "Topic"[, "Anchor"]), the texts written plainly or as QStringLiteral/QLatin1String.
    static const QRegularExpression call(
        QStringLiteral(R"re(openHelp\s*\(\s*[^,()]+(?:\([^()]*\))?\s*,\s*(?:QStringLiteral|QLatin1String|QString)?\s*\(?\s*u?"([^"]*)"\s*\)?)re"
                       R"re((?:\s*,\s*(?:QStringLiteral|QLatin1String|QString)?\s*\(?\s*u?"([^"]*)"\s*\)?)?)re"));
    // Counts matches, duplicates included, while the set merges pairs that repeat.
    int calls = 0;
    // Searches every .cpp and .h file under ui, subfolders included.
    QDirIterator it(sourceDir() + QStringLiteral("/ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString code = QString::fromUtf8(file.readAll());
        auto matches = call.globalMatch(code);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // With no anchor argument, capture 2 is empty; e.g. openHelp(this,
            // QStringLiteral("Settings")) adds ("Settings", "").
            used.insert({match.captured(1), match.captured(2)});
            ++calls;
        }
    }
    // Guards against a regular expression that silently matches nothing, which would leave only
    // the seeded pairs checked.
    EXPECT_GT(calls, 0) << "the search for help calls in the windows' code found none";
    // Each topic must exist in both languages; its anchor is checked only when the call gave one.
    for (const auto& [topic, anchor] : used) {
        for (const QString& language : kLanguages) {
            SCOPED_TRACE(QString(language + u'/' + topic + u'#' + anchor).toStdString());
            const QString path = topicPath(language, topic);
            ASSERT_TRUE(pages().contains(path)) << "no such page";
            if (!anchor.isEmpty()) {
                EXPECT_TRUE(pages()[path].anchors.contains(anchor)) << "no such anchor";
            }
        }
    }
}

TEST_F(HelpPagesTest, TheBuildCopiesTheWholeTree)
{
    const QString tree = QFileInfo(root()).canonicalFilePath();
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The copy's path is the file's path relative to the tree placed under help/ next to the
        // program, and its bytes must equal the source's.
        const QString copy = programDir() + QStringLiteral("/help/") + source.mid(tree.size() + 1);
        SCOPED_TRACE(copy.toStdString());
        EXPECT_EQ(readAll(copy), readAll(source));
    }
}

} // namespace
} // namespace tb::test
