// Every "[N]text" written in the program's sources must have text N in the shipped dictionary,
// with an English text.
#include "base/Translator.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(Dictionary, HasEveryTextNumberTheSourcesUse)
{
    Translator tr;
    QString error;
    ASSERT_TRUE(tr.load(test::programDir() + QStringLiteral("/zk.lng"), &error)) << error.toStdString();

    // The pattern needs a double quote right before the bracket, so a string literal such as
    // "[12]Save" yields 12, while a bracketed number elsewhere in the code is not counted.
    static const QRegularExpression used(QStringLiteral(R"re("\[(\d+)\])re"));
    // Each text number maps to one file that uses it; when several files use it, insert keeps the
    // last path found, and that path is the one failure messages name.
    QMap<int, QString> where;
    for (const char* folder : {"app", "base", "platform", "codec", "store", "engine", "storage", "mail", "schedule", "ui"}) {
        QDirIterator it(test::sourceDir() + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString text = QString::fromUtf8(test::readAll(path));
            for (auto m = used.globalMatch(text); m.hasNext();)
                where.insert(m.next().captured(1).toInt(), path);
        }
    }
    // Finding no numbers at all means the source folders were not read, which would otherwise pass
    // unnoticed.
    ASSERT_FALSE(where.isEmpty());
    QStringList missing;
    for (auto it = where.cbegin(); it != where.cend(); ++it) {
        // A null Russian text counts as no entry; an entry that exists but has an empty English
        // text is reported separately.
        if (tr.text(it.key(), QStringLiteral("ru")).isNull())
            missing << QStringLiteral("[%1] (%2): no entry").arg(it.key()).arg(it.value());
        else if (tr.text(it.key(), QStringLiteral("en")).isEmpty())
            missing << QStringLiteral("[%1] (%2): no English text").arg(it.key()).arg(it.value());
    }
    // All failures are gathered and reported together, one per line.
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

} // namespace
} // namespace tb
