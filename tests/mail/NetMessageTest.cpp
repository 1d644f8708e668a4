// Network messages through a real program: a small script that records what it was given.
#include "mail/NetMessage.h"

#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QHostInfo>

#include <gtest/gtest.h>

namespace tb::mail {
namespace {

using namespace Qt::StringLiterals;

// Each test runs a shell script in its own temporary directory as the sending program, and reads
// back the arguments and input it recorded.
class NetMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Expected texts below are English unless a test switches the dictionary.
        test::useDictionary(u"en"_s);
        // Writes its arguments (one a line) and its standard input beside itself; with a first
        // argument "fail" it complains and ends with code 3, with "silent" it ends with 4.
        m_script = m_dir.write(u"net send.sh"_s, "#!/bin/sh\n"
                                                 "here=$(dirname \"$0\")\n"
                                                 "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                                                 "cat > \"$here/stdin\"\n"
                                                 "case \"$1\" in\n"
                                                 "fail) echo 'Connecting to OFFICE-PC'; echo 'NT_STATUS_HOST_UNREACHABLE' >&2; exit 3;;\n"
                                                 "silent) exit 4;;\n"
                                                 "esac\n");
        // The script gets the owner's execute bit, so the command can run it directly.
        QFile::setPermissions(m_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The script path is put in single quotes because its name holds a space; the arguments follow
    // in the same shell-like text.
    QString command(const QString& arguments) const { return u'\'' + m_script + u"' "_s + arguments; }
    QStringList args() const
    {
        // The script ends each argument with a newline, so the split leaves one empty element at
        // the end, which is removed.
        QStringList lines = QString::fromUtf8(test::readAll(m_dir.file(u"args"_s))).split(u'\n');
        lines.removeLast();
        return lines;
    }
    // The args file exists only once the script has run.
    bool ran() const { return QFile::exists(m_dir.file(u"args"_s)); }

    test::TempDir m_dir;
    QString m_script;
};

TEST_F(NetMessageTest, RecipientAndTextReachTheProgram)
{
    const QString text = u"Tarvel Backup (pc): Daily - Errors, see the run log for details.\nЁлка"_s;
    // %recipient% is replaced both as a whole word and inside a word, 'two words' stays one
    // argument, and the text goes to standard input.
    NetSendResult r = sendNetMessage(u"OFFICE-PC"_s, text, command(u"--to %recipient% 'two words' pre%recipient%post"_s));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(args(), (QStringList{u"--to"_s, u"OFFICE-PC"_s, u"two words"_s, u"preOFFICE-PCpost"_s}));
    EXPECT_EQ(QString::fromUtf8(test::readAll(m_dir.file(u"stdin"_s))), text);

    // Without a place for it the recipient comes last; "%text%" puts the message in a word of its
    // own, and a message naming "%recipient%" is not taken for the place.
    r = sendNetMessage(u"pc 2; rm -rf ~"_s, u"50% done %recipient%"_s, command(u"-m %text%"_s));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    // With no %recipient% in the command, the recipient, spaces and shell characters included,
    // arrives last as one literal argument; %text% becomes one word, and placeholders inside the
    // message are not expanded.
    EXPECT_EQ(args(), (QStringList{u"-m"_s, u"50% done %recipient%"_s, u"pc 2; rm -rf ~"_s}));
}

TEST_F(NetMessageTest, FailuresSayWhy)
{
    NetSendResult r = sendNetMessage(u"OFFICE-PC"_s, u"x"_s, command(u"fail"_s));
    EXPECT_FALSE(r.ok);
    // The script writes to both streams, and the message keeps only the standard error line.
    EXPECT_EQ(r.message, u"NT_STATUS_HOST_UNREACHABLE"_s);
    EXPECT_EQ(netSendLogLine(r, u"OFFICE-PC"_s), u"Error: The short notification could not be sent over the local "
                                                 u"network (Net Send). NT_STATUS_HOST_UNREACHABLE"_s);

    r = sendNetMessage(u"OFFICE-PC"_s, u"x"_s, command(u"silent"_s));
    EXPECT_FALSE(r.ok);
    // With no output at all, the message names the exit code.
    EXPECT_EQ(r.message, u"The program \""_s + m_script + u"\" ended with exit code 4."_s);

    r = sendNetMessage(u"OFFICE-PC"_s, u"x"_s, u"no-such-netsend-program -M %recipient%"_s);
    EXPECT_FALSE(r.ok);
    // The program is not found on the path, and this same text comes from both sendNetMessage and
    // netSendInstalled.
    const QString missing = u"The program \"no-such-netsend-program\" that sends messages over the local network is "
                            u"not installed. Install it, or name another command in the program setting "
                            u"\"NetSendCommand\"."_s;
    EXPECT_EQ(r.message, missing);
    QString message;
    EXPECT_FALSE(netSendInstalled(u"no-such-netsend-program -M %recipient%"_s, &message));
    EXPECT_EQ(message, missing);
    EXPECT_TRUE(netSendInstalled(command(u"x"_s)));

    r = sendNetMessage(u"OFFICE-PC"_s, u"x"_s, u"smbclient -M 'unclosed"_s);
    EXPECT_FALSE(r.ok);
    // An unclosed quote is reported as a badly written command.
    EXPECT_TRUE(r.message.startsWith(u"The command \"smbclient -M 'unclosed\" is not written correctly: "_s))
        << r.message.toStdString();

    // A recipient the program would read as an option, or not a name at all, never reaches it.
    QFile::remove(m_dir.file(u"args"_s));
    // A leading dash, an empty name and a line break are each refused before the program runs.
    for (const QString& recipient : {u"-oProxyCommand=x"_s, u""_s, u"pc\nsecond"_s}) {
        r = sendNetMessage(recipient, u"x"_s, command(u"%recipient%"_s));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, u'"' + recipient + u"\" is not a computer or user name."_s);
    }
    // The args file was removed before the loop, so its absence shows the script never ran.
    EXPECT_FALSE(ran());
}

TEST_F(NetMessageTest, MessageAndLogTexts)
{
    // The head carries this machine's host name, so it is built here instead of being written out.
    const QString head = u"Tarvel Backup ("_s + QHostInfo::localHostName() + u"): Daily - "_s;
    EXPECT_EQ(netMessageText(u"Daily"_s, false, false), head + u"completed successfully"_s);
    EXPECT_EQ(netMessageText(u"Daily"_s, true, true), head + u"Errors, see the run log for details."_s);
    EXPECT_EQ(netMessageText(u"Daily"_s, false, true), head + u"Warnings, see the run log for details."_s);
    EXPECT_EQ(netSendLogLine({true, {}}, u"PC"_s), u"Net Send: Short notification sent over the local network to: PC"_s);

    test::useDictionary(u"ru"_s);
    EXPECT_EQ(netMessageText(u"Daily"_s, false, true), head + u"Есть предупреждения, см. подробнее в журнале."_s);
    EXPECT_EQ(netMessageText(u"Daily"_s, true, false), head + u"Есть ошибки, см. подробнее в журнале."_s);
    // The third argument picks the language of the log line, which stays English even with the
    // Russian dictionary chosen.
    EXPECT_EQ(netSendLogLine({true, {}}, u"PC"_s, u"en"_s),
              u"Net Send: Short notification sent over the local network to: PC"_s);
    // Restores English for the tests that follow.
    test::useDictionary(u"en"_s);
}

} // namespace
} // namespace tb::mail
