// Folder listings that are not whole against a real server on loopback: transfers that break off
// or are refused after part of the listing came, and listings beyond the client's bounds.
#include "base/Translator.h"
#include "storage/ftp/FtpClient.h"
#include "tests/ftp/FtpFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tb {
namespace {

using test::FtpFixture;

// Fixture for listings that do not arrive whole: it fills folders in the server's home and hands
// out clients connected to the running server.
class FtpListingLimits : public FtpFixture {
protected:
    // `count` files in the server's folder `folder`.
    void fill(const QString& folder, int count)
    {
        // Names are zero-padded to three digits, e.g. file000.txt to file019.txt for 20 files,
        // each holding one byte. The links test points at file000.txt.
        for (int i = 0; i < count; ++i)
            dir().write(QStringLiteral("home/%1/file%2.txt").arg(folder).arg(i, 3, 10, QChar(u'0')), "x");
    }

    // A client connected to the running server.
    std::unique_ptr<FtpClient> connected()
    {
        // EXPECT rather than ASSERT, since the helper returns a value. A failed connect is
        // reported, the client is still returned, and the list checks that follow then fail too.
        auto client = std::make_unique<FtpClient>();
        client->configure(settings());
        EXPECT_TRUE(client->connect()) << client->errorText().toStdString();
        return client;
    }
};

TEST_F(FtpListingLimits, AListingThatEndsAbnormallyIsNoListing)
{
    // Twenty files, so the listing has more lines than the three the server sends before it breaks
    // off.
    fill(QStringLiteral("big"), 20);
    const struct {
        const char* name;
        QStringList options;
        FtpClient::ListFormat format;
    } cases[] = {
        {"LIST refused with 426 after three lines",
         {QStringLiteral("--cut-end"), QStringLiteral("426")},
         FtpClient::ListFormat::Unix},
        {"MLSD refused with 451 after three lines",
         {QStringLiteral("--cut-end"), QStringLiteral("451")},
         FtpClient::ListFormat::Best},
        {"LIST whose session is cut after three lines",
         {QStringLiteral("--cut-end"), QStringLiteral("drop")},
         FtpClient::ListFormat::Unix},
        {"MLSD whose session is cut after three lines",
         {QStringLiteral("--cut-end"), QStringLiteral("drop")},
         FtpClient::ListFormat::Best},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own server: "--cut-list 3" with "--cut-path big" makes it stop the
        // "big" listing after three lines, and the case's "--cut-end" picks a refusal code or a
        // dropped session.
        serve(QStringList{QStringLiteral("--cut-list"), QStringLiteral("3"), QStringLiteral("--cut-path"),
                          QStringLiteral("big")} +
              c.options);
        // A new client per case, since each case replaces the server it connects to.
        const auto client = connected();
        TFTPList entries;
        // The three lines that did arrive are not handed back. entries stays empty and the failure
        // is placed on the Read step, whether the end was a reply code or a lost session, for LIST
        // (Unix) and MLSD (Best) alike.
        EXPECT_FALSE(client->list(QStringLiteral("/big"), entries, nullptr, c.format));
        EXPECT_TRUE(entries.isEmpty());
        EXPECT_EQ(client->failedStep(), FtpClient::ListStep::Read);
        EXPECT_FALSE(client->errorText().isEmpty());
    }
}

TEST_F(FtpListingLimits, AListingWhoseLinkProbeLostTheConnectionIsNoListing)
{
    // One plain file and a link to it named "link". Having no dot in its name, the link is one the
    // client asks about with SIZE.
    dir().write(QStringLiteral("home/links/file.txt"), "f");
    ASSERT_EQ(::symlink("file.txt", QFile::encodeName(home() + QStringLiteral("/links/link")).constData()),
              0);
    // The server drops the session on SIZE, the link probe. The listing text itself came whole,
    // yet the result is still a failure at Read, with connectionLost set.
    serve({QStringLiteral("--drop-size")});
    const auto client = connected();
    TFTPList entries;
    EXPECT_FALSE(client->list(QStringLiteral("/links"), entries, nullptr, FtpClient::ListFormat::Unix));
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(client->failedStep(), FtpClient::ListStep::Read);
    EXPECT_TRUE(client->connectionLost());
}

TEST_F(FtpListingLimits, AListingBeyondABoundFailsNamingIt)
{
    // 40 files, above the entry bound of 30 used by the entries case.
    fill(QStringLiteral("many"), 40);
    // Links to files with names without a dot: LIST shows them as links, each asked with SIZE.
    ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/links")));
    // Twelve links, above the link bound of 5. They all point at the same file in "many".
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(::symlink("../many/file000.txt",
                            QFile::encodeName(home() + QStringLiteral("/links/link%1").arg(i)).constData()),
                  0);
    serve();
    // Builds limits from a byte bound, an entry bound and a link-probe bound. Each case sets one
    // bound low and the other two far above what its folder holds.
    const auto limited = [](qint64 bytes, qint64 entries, int links) {
        FtpListLimits l;
        l.bytes = bytes;
        l.entries = entries;
        l.linkProbes = links;
        return l;
    };
    const struct {
        const char* name;
        FtpListLimits limits;
        const char* folder;
        const char* text;
        const char* bound;
        // The text is the dictionary source of the expected error; its %s is filled with the
        // bound, so the error must name the number that was set.
        bool mlsd; // MLSD too (it shows no links on this server)
    } cases[] = {
        {"text", limited(1000, 1000000, 10000), "/many", "[2092]Список содержимого папки длиннее %s байт.",
         "1000", true},
        {"entries", limited(1 << 20, 30, 10000), "/many", "[2093]В папке больше %s объектов.", "30", true},
        {"links", limited(1 << 20, 1000000, 5), "/links", "[2094]В папке больше %s символических ссылок.",
         "5", false},
    };
    // One client for all cases: after each listing refused for a bound, the same connection must
    // still list.
    const auto client = connected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto format : {FtpClient::ListFormat::Unix, FtpClient::ListFormat::Best}) {
            // The links case runs with LIST only, as its flag says this server's MLSD shows no
            // links.
            if (format == FtpClient::ListFormat::Best && !c.mlsd)
                continue;
            client->setListLimits(c.limits);
            TFTPList entries;
            EXPECT_FALSE(client->list(QString::fromLatin1(c.folder), entries, nullptr, format));
            EXPECT_TRUE(entries.isEmpty());
            EXPECT_EQ(client->failedStep(), FtpClient::ListStep::Read);
            EXPECT_EQ(client->errorText(),
                      formatText(Translate(QString::fromUtf8(c.text)), {QString::fromLatin1(c.bound)}));
            // The connection serves on: within the bounds the same folder is listed whole.
            client->setListLimits({});
            ASSERT_TRUE(client->list(QString::fromLatin1(c.folder), entries, nullptr, format))
                << client->errorText().toStdString();
            // 40 files in /many, 12 links in /links.
            EXPECT_EQ(entries.size(), QString::fromLatin1(c.folder) == u"/many" ? 40 : 12);
        }
    }
}

} // namespace
} // namespace tb
