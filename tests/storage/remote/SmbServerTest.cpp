// libsmbclient against the test Samba server (tests/support/SambaServer): the login, a share's
// listing, files written, renamed and read back, the refusals, and network messages.

#include "tests/support/SambaServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::test {
namespace {

// Credentials kept as UTF-8 bytes; a session hands the address of its own copy to libsmbclient as
// user data, so giveLogin can find them inside the callback.
struct Login {
    QByteArray user;
    QByteArray password;
};

// Authentication callback: ignores the server and share it is asked about and fills the three
// buffers with a fixed workgroup and the session's login; snprintf cuts each value to the buffer
// length given and ends it with a null.
void giveLogin(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupLength, char* user,
               int userLength, char* password, int passwordLength)
{
    const auto* login = static_cast<const Login*>(smbc_getOptionUserData(context));
    std::snprintf(workgroup, size_t(workgroupLength), "%s", "WORKGROUP");
    std::snprintf(user, size_t(userLength), "%s", login->user.constData());
    std::snprintf(password, size_t(passwordLength), "%s", login->password.constData());
}

// Log callback that throws every message away, so nothing from libsmbclient reaches the captured
// standard output or error.
void dropLog(void*, int, const char*) {}

// A client session set up the way the program means to: SMB2 and SMB3 only, signing and
// encryption as the server asks, no Kerberos, no silent anonymous login after a refused password,
// and libsmbclient's own log discarded.
class SmbSession {
public:
    // Every option is set before smbc_init_context, which reads them; whether the protocol range
    // was accepted and whether initialising worked are both kept so that ready() can report either
    // failure.
    SmbSession(const QString& user, const QString& password)
        : m_login{user.toUtf8(), password.toUtf8()}, m_context(smbc_new_context())
    {
        // Debug level 0, the dropping callback and no copy to stderr together keep the library
        // silent, which the tests check by expecting an empty capture.
        smbc_setDebug(m_context, 0);
        smbc_setLogCallback(m_context, nullptr, dropLog);
        smbc_setOptionDebugToStderr(m_context, false);
        // The pointer is to a member of this object, so copying the session is deleted below: a
        // copy would still point at the original's login.
        smbc_setOptionUserData(m_context, &m_login);
        smbc_setFunctionAuthDataWithContext(m_context, giveLogin);
        smbc_setOptionUseKerberos(m_context, false);
        // With Kerberos off, this leaves the user name and password from giveLogin as the way to
        // log in.
        smbc_setOptionFallbackAfterKerberos(m_context, true);
        // A refused password is reported as an error instead of being retried anonymously;
        // WrongPasswordIsRefused relies on this.
        smbc_setOptionNoAutoAnonymousLogin(m_context, true);
        smbc_setOptionSmbEncryptionLevel(m_context, SMBC_ENCRYPTLEVEL_DEFAULT);
        // The timeout is in milliseconds: 10000 is ten seconds.
        smbc_setTimeout(m_context, 10000);
        // Minimum SMB2_02 and maximum SMB3, so an SMB1-only server cannot be reached; the call's
        // result is kept because ready() must fail if the range is rejected.
        m_protocols = smbc_setOptionProtocols(m_context, "SMB2_02", "SMB3");
        m_ready = smbc_init_context(m_context) != nullptr;
    }
    // The second argument 1 frees the context even if connections are still open.
    ~SmbSession() { smbc_free_context(m_context, 1); }
    SmbSession(const SmbSession&) = delete;
    SmbSession& operator=(const SmbSession&) = delete;

    bool ready() const { return m_ready && m_protocols; }

    // The names in a folder with their kinds (SMBC_FILE, SMBC_DIR...); errno when it fails.
    std::map<QString, unsigned> list(const QString& url, int* error)
    {
        // Keyed by name, so the result comes out sorted and compares directly with a literal map;
        // a repeated name would keep its first kind, since emplace does not overwrite.
        std::map<QString, unsigned> names;
        *error = 0;
        // Each operation is fetched from this context and called with it, so it runs with this
        // session's options; errno is read at once, before any other call can change it.
        SMBCFILE* dir = smbc_getFunctionOpendir(m_context)(m_context, url.toUtf8().constData());
        if (!dir) {
            *error = errno;
            return names;
        }
        while (const smbc_dirent* entry = smbc_getFunctionReaddir(m_context)(m_context, dir))
            // `name` is declared as char[1]: read it as the C string it is, not as an array.
            names.emplace(QString::fromUtf8(static_cast<const char*>(entry->name)), entry->smbc_type);
        // The result of closing the folder is not checked; the names already read are returned.
        smbc_getFunctionClosedir(m_context)(m_context, dir);
        return names;
    }

    // Returns 0 on success, otherwise the errno of the failing open, write or close; O_TRUNC
    // empties a file that already exists.
    int write(const QString& url, const QByteArray& bytes)
    {
        SMBCFILE* file = smbc_getFunctionOpen(m_context)(m_context, url.toUtf8().constData(),
                                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!file)
            return errno;
        // Pieces of the size a copy loop would send, so that the file takes several writes.
        for (qsizetype done = 0; done < bytes.size();) {
            // Each call sends at most 1 << 20 = 1048576 bytes: the 3146245-byte test content goes
            // in four calls, three of 1048576 bytes and one of 517; a short write only moves
            // `done` forward by n and the rest is sent again.
            const ssize_t n =
                smbc_getFunctionWrite(m_context)(m_context, file, bytes.constData() + done,
                                                 size_t(std::min<qsizetype>(bytes.size() - done, 1 << 20)));
            // Zero is treated as a failure too, or the loop would never end; errno is saved before
            // close because close may change it.
            if (n <= 0) {
                const int error = errno;
                smbc_getFunctionClose(m_context)(m_context, file);
                return error;
            }
            done += n;
        }
        // The close result counts as well, so a failure reported only when the file is closed
        // still fails the write.
        return smbc_getFunctionClose(m_context)(m_context, file) == 0 ? 0 : errno;
    }

    // Reads until end of file; on a read error the bytes already read are returned and *error
    // holds errno.
    QByteArray read(const QString& url, int* error)
    {
        *error = 0;
        QByteArray bytes;
        SMBCFILE* file = smbc_getFunctionOpen(m_context)(m_context, url.toUtf8().constData(), O_RDONLY, 0);
        if (!file) {
            *error = errno;
            return bytes;
        }
        // A 64 KiB buffer on the stack; the loop appends exactly n bytes of each read.
        char buffer[65536];
        ssize_t n;
        while ((n = smbc_getFunctionRead(m_context)(m_context, file, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        if (n < 0)
            *error = errno;
        smbc_getFunctionClose(m_context)(m_context, file);
        return bytes;
    }

    int rename(const QString& from, const QString& to)
    {
        // The same context serves as both source and target context; the test renames onto an
        // existing file and expects it to be replaced.
        return smbc_getFunctionRename(m_context)(m_context, from.toUtf8().constData(), m_context,
                                                 to.toUtf8().constData()) == 0
                   ? 0
                   : errno;
    }

    int setModified(const QString& url, time_t seconds)
    {
        // The first entry is the access time and the second the modification time; both are set to
        // `seconds` with zero microseconds.
        timeval times[2] = {{seconds, 0}, {seconds, 0}};
        return smbc_getFunctionUtimes(m_context)(m_context, url.toUtf8().constData(), times) == 0 ? 0 : errno;
    }

    int stat(const QString& url, struct stat* st)
    {
        return smbc_getFunctionStat(m_context)(m_context, url.toUtf8().constData(), st) == 0 ? 0 : errno;
    }

private:
    // Declared before the context, and its address goes into the context as user data, so it must
    // stay where it is for the session's lifetime.
    Login m_login;
    SMBCCTX* m_context;
    bool m_protocols = false;
    bool m_ready = false;
};

// What this process writes to its standard output and error while the object lives.
class OutputCapture {
public:
    // Standard output and error are redirected at the descriptor level (1 and 2), so writes from C
    // libraries that bypass C++ streams are caught too.
    OutputCapture() : m_file(std::tmpfile())
    {
        // Flushing first keeps text that is already buffered out of the capture.
        std::fflush(stdout);
        std::fflush(stderr);
        // Duplicates of the original descriptors are kept so that end() can put them back.
        m_out = ::dup(1);
        m_err = ::dup(2);
        ::dup2(::fileno(m_file), 1);
        ::dup2(::fileno(m_file), 2);
    }
    // Calling end() here restores the terminal output even when a test leaves early through a
    // failed ASSERT.
    ~OutputCapture()
    {
        end();
        std::fclose(m_file);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores the descriptors only on the first call (m_out becomes -1), so later calls,
    // including the destructor's, just reread the whole temporary file from its start.
    QByteArray end()
    {
        if (m_out >= 0) {
            // A flush before restoring sends the last buffered text into the file instead of to
            // the real output.
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(m_out, 1);
            ::dup2(m_err, 2);
            ::close(m_out);
            ::close(m_err);
            m_out = m_err = -1;
        }
        QByteArray text;
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, qsizetype(n));
        return text;
    }

private:
    std::FILE* m_file;
    int m_out = -1;
    int m_err = -1;
};

// A macro rather than a function, because GTEST_SKIP and ASSERT_TRUE return from the enclosing
// test body: a server that gives a reason skips the test, and one that did not start fails it with
// its error.
#define START_SAMBA(server)                                                                                  \
    if (!(server).skipReason().isEmpty())                                                                    \
        GTEST_SKIP() << (server).skipReason().toStdString();                                                 \
    ASSERT_TRUE((server).started()) << (server).error().toStdString()

// The login lists each share, writes a file several writes long under a temporary name, renames it
// over an older one, sets its time, and reads it back; the server's folder holds the same bytes.
// Names with a space and Cyrillic letters pass unencoded. libsmbclient says nothing meanwhile.
TEST(SmbServerTest, LoginListsWritesRenamesAndReadsBack)
{
    TempDir dir;
    SambaServer server(dir);
    START_SAMBA(server);
    // 3 * 1048576 + 517 = 3146245 bytes, which is more than three 1 MiB write pieces.
    QByteArray content(3 * (1 << 20) + 517, 'x');
    // Every 4093rd byte becomes its index divided by 4093, cut to a char: byte 4093 becomes 1 and
    // byte 8186 becomes 2. Because 4093 does not divide 1048576, the marks fall at different
    // offsets in each piece, so a misplaced or repeated piece changes the content.
    for (qsizetype i = 0; i < content.size(); i += 4093)
        content[i] = char(i / 4093);

    for (const QString& share : {SambaServer::dataShare(), SambaServer::spacedShare()}) {
        SCOPED_TRACE(share.toStdString());
        const QString folder = server.sharePath(share);
        // dir.write takes a path relative to the temporary folder, hence the folder prefix and its
        // separator are cut off; the "old" file gives the rename an existing target to replace.
        dir.write(folder.mid(dir.path().size() + 1) + QStringLiteral("/Отчёт за год.txt"), "old");
        // A subfolder, so that the listing must also report an SMBC_DIR entry.
        QDir().mkpath(folder + QStringLiteral("/Папка 1"));

        // Capturing starts before the session exists, so output from creating the context is
        // caught as well.
        OutputCapture capture;
        SmbSession session(SambaServer::user(), SambaServer::password());
        int listError = -1;
        const auto names = session.list(server.url(share), &listError);
        const int writeError =
            session.write(server.url(share, QStringLiteral("Отчёт за год.txt.part")), content);
        const int renameError = session.rename(server.url(share, QStringLiteral("Отчёт за год.txt.part")),
                                               server.url(share, QStringLiteral("Отчёт за год.txt")));
        const int timeError =
            session.setModified(server.url(share, QStringLiteral("Отчёт за год.txt")), 1600000000);
        struct stat st {};
        const int statError = session.stat(server.url(share, QStringLiteral("Отчёт за год.txt")), &st);
        int readError = -1;
        const QByteArray back =
            session.read(server.url(share, QStringLiteral("Отчёт за год.txt")), &readError);
        // The capture ends before any assertion, so Google Test's failure messages reach the real
        // output, and the captured text is checked last.
        const QByteArray said = capture.end();

        ASSERT_TRUE(session.ready());
        ASSERT_EQ(listError, 0) << std::strerror(listError);
        // The listing runs before the write, so no .part file appears; "." and ".." are listed as
        // folders.
        EXPECT_EQ(names, (std::map<QString, unsigned>{{QStringLiteral("."), SMBC_DIR},
                                                      {QStringLiteral(".."), SMBC_DIR},
                                                      {QStringLiteral("Отчёт за год.txt"), SMBC_FILE},
                                                      {QStringLiteral("Папка 1"), SMBC_DIR}}));
        EXPECT_EQ(writeError, 0) << std::strerror(writeError);
        EXPECT_EQ(renameError, 0) << std::strerror(renameError);
        EXPECT_EQ(timeError, 0) << std::strerror(timeError);
        EXPECT_EQ(statError, 0) << std::strerror(statError);
        EXPECT_EQ(st.st_size, content.size());
        EXPECT_EQ(st.st_mtime, 1600000000);
        EXPECT_EQ(readError, 0) << std::strerror(readError);
        EXPECT_TRUE(back == content) << "read back " << back.size() << " bytes";
        const QString onServer = folder + QStringLiteral("/Отчёт за год.txt");
        EXPECT_TRUE(readAll(onServer) == content);
        EXPECT_EQ(QFileInfo(onServer).lastModified().toSecsSinceEpoch(), 1600000000);
        EXPECT_FALSE(QFile::exists(onServer + QStringLiteral(".part")));
        // Compared as a std::string so that any unexpected output is printed in the failure
        // message.
        EXPECT_EQ(said.toStdString(), "");
    }
}

// A wrong password is refused as a matter of rights, without falling back to a guest or anonymous
// login, and neither password shows in libsmbclient's output.
TEST(SmbServerTest, WrongPasswordIsRefused)
{
    TempDir dir;
    SambaServer server(dir);
    START_SAMBA(server);
    OutputCapture capture;
    // The wrong password contains spaces, and the test checks it never appears in the captured
    // output.
    SmbSession session(SambaServer::user(), QStringLiteral("wrong Pass 1"));
    int error = 0;
    const auto names = session.list(server.url(SambaServer::dataShare()), &error);
    const int writeError = session.write(server.url(SambaServer::dataShare(), QStringLiteral("f")), "x");
    const QByteArray said = capture.end();

    ASSERT_TRUE(session.ready());
    // Either errno counts as a refusal on the grounds of rights.
    EXPECT_TRUE(error == EACCES || error == EPERM) << std::strerror(error);
    EXPECT_TRUE(writeError == EACCES || writeError == EPERM) << std::strerror(writeError);
    EXPECT_TRUE(names.empty());
    // The refused write must not have created the file on the server's folder either.
    EXPECT_FALSE(QFile::exists(server.sharePath(SambaServer::dataShare()) + QStringLiteral("/f")));
    EXPECT_FALSE(said.contains("wrong Pass 1")) << said.toStdString();
    EXPECT_FALSE(said.contains(SambaServer::password().toUtf8())) << said.toStdString();
    EXPECT_EQ(said.toStdString(), "");
}

// What the server asks decides the session: one that demands signing and encryption is served,
// one that speaks SMB1 only is refused, since the client never falls back to SMB1.
TEST(SmbServerTest, ServerDemandsAndSmb1)
{
    // `global` holds lines added to the server's configuration; `error` is the errno expected from
    // listing the data share.
    struct Case {
        const char* name;
        QStringList global;
        int error;
    };
    const Case cases[] = {
        {"signing and encryption required",
         {QStringLiteral("server signing = mandatory"), QStringLiteral("server smb encrypt = required")},
         0},
        {"SMB1 only",
         {QStringLiteral("server min protocol = NT1"), QStringLiteral("server max protocol = NT1")},
         ECONNABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case needs its own folder and server, because these settings apply to the whole
        // server.
        SambaServer server(dir, {.messages = false, .global = c.global});
        START_SAMBA(server);
        SmbSession session(SambaServer::user(), SambaServer::password());
        int error = -1;
        session.list(server.url(SambaServer::dataShare()), &error);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        // Only the case that is served goes on to show that data written through a signed and
        // encrypted session reads back unchanged.
        if (c.error == 0) {
            int readError = -1;
            EXPECT_EQ(session.write(server.url(SambaServer::dataShare(), QStringLiteral("f")), "sealed"), 0);
            EXPECT_EQ(session.read(server.url(SambaServer::dataShare(), QStringLiteral("f")), &readError),
                      "sealed");
        }
    }
}

// Listing a server's shares starts Samba's RPC helpers, which leave smbd's process group; stopping
// the server ends them too and frees the port.
TEST(SmbServerTest, StopEndsSmbdAndItsHelpers)
{
    TempDir dir;
    SambaServer server(dir);
    START_SAMBA(server);
    SmbSession session(SambaServer::user(), SambaServer::password());
    int error = -1;
    // A URL without a share lists the server's shares rather than a folder's files.
    const auto shares = session.list(QStringLiteral("smb://127.0.0.1:%1/").arg(server.port()), &error);
    EXPECT_EQ(error, 0) << std::strerror(error);
    EXPECT_EQ(shares.count(SambaServer::dataShare()), 1u);
    EXPECT_EQ(shares.count(SambaServer::spacedShare()), 1u);
    // smbd and at least one helper started by the share listing.
    EXPECT_GE(server.processes().size(), 2);

    server.stop();
    EXPECT_EQ(server.processes(), QList<qint64>());
    // Once the server is stopped, listing again must fail.
    session.list(server.url(SambaServer::dataShare()), &error);
    EXPECT_NE(error, 0);
}

// `smbclient -M` delivers its standard input to the server, which records it.
TEST(SmbServerTest, NetworkMessageIsRecorded)
{
    TempDir dir;
    SambaServer server(dir, {.messages = true, .global = {}});
    START_SAMBA(server);
    QProcess sender;
    // Both output streams are merged, so one readAll gives everything smbclient said for failure
    // messages.
    sender.setProcessChannelMode(QProcess::MergedChannels);
    sender.start(QStringLiteral("smbclient"),
                 {QStringLiteral("-M"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(server.port()), QStringLiteral("-N")});
    ASSERT_TRUE(sender.waitForStarted()) << sender.errorString().toStdString();
    // The message goes on smbclient's standard input; closing the write channel ends that input,
    // after which smbclient sends the message and exits.
    sender.write("Backup \"Documents\" finished\nwith 2 errors");
    sender.closeWriteChannel();
    ASSERT_TRUE(sender.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(sender.readAll());
    EXPECT_EQ(sender.exitCode(), 0) << said.toStdString();
    // Waits until the server has recorded one message; the server's log tail is shown if it never
    // does.
    ASSERT_TRUE(server.waitForMessages(1)) << said.toStdString() << server.logTail().toStdString();
    // The message is recorded word for word, quotes and newline included.
    EXPECT_EQ(server.messages(), QStringList{QStringLiteral("Backup \"Documents\" finished\nwith 2 errors")});
}

} // namespace
} // namespace tb::test
