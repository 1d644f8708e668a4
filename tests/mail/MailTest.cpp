// Mail sent to a real SMTP server on loopback and read back with Python's email package.
#include "mail/Mail.h"

#include "codec/Scramble.h"
#include "tests/mail/SmtpPeer.h"
#include "tests/schedule/ScheduleTestSupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace tb::mail {
namespace {

using namespace Qt::StringLiterals;
using test::ReceivedMail;
using test::SmtpPeer;

// Stops the test when the peer server did not come up, and prints its start error, so a missing
// Python module shows as the cause instead of as a later connection failure.
#define ASSERT_STARTED(peer) ASSERT_TRUE((peer).started()) << (peer).startError().toStdString()

class MailTest : public ::testing::Test {
protected:
    // Every expected error and dialogue text below is English, so the English dictionary is chosen
    // before each test.
    void SetUp() override { test::useDictionary(u"en"_s); }

    // A plain message to the loopback peer on the given port, with one sender, one recipient and
    // an ASCII subject and body; each test changes only the fields it checks.
    static MailMessage message(int port)
    {
        MailMessage m;
        m.host = u"127.0.0.1"_s;
        m.port = port;
        m.senderAddress = u"backup@example.com"_s;
        m.recipients = u"admin@example.com"_s;
        m.subject = u"Report"_s;
        m.body = u"All done."_s;
        return m;
    }

    // The one mail the peer took.
    static ReceivedMail only(const SmtpPeer& peer)
    {
        // EXPECT_EQ does not stop the test, so with no mail value(0) returns an empty ReceivedMail
        // and the caller's own checks fail next.
        const QVector<ReceivedMail> mails = peer.mails();
        EXPECT_EQ(mails.size(), 1);
        return mails.value(0);
    }
};

// A closed port of this machine: bound once and released.
int closedPort()
{
    // The server binds a free loopback port and releases it when it is destroyed on return, so
    // nothing listens on the returned port at that moment.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

TEST_F(MailTest, ThreeRecipientsGetThreeCommandsAndAToHeaderOfThreeLines)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    MailMessage m = message(peer.port());
    // Commas and semicolons are mixed, with stray spaces and a trailing separator; exactly three
    // addresses must come out, in this order.
    m.recipients = u" a@example.com, b@example.org;c@example.net ;"_s;
    // A bare LF next to CR LF, a line that starts with a dot (which SMTP's end-of-data marker
    // could swallow) and Cyrillic text.
    m.body = u"Line one\r\n.a line that starts with a dot\nПривет, мир\r\n"_s;
    // The list starts with a leftover entry; the check at the end expects exactly three lines, so
    // sendMail must replace the list's content, not add to it.
    QStringList dialogue{u"left over from an earlier mail"_s};
    ASSERT_TRUE(sendMail(m, &dialogue)) << lastMailError().toStdString();
    EXPECT_TRUE(lastMailError().isEmpty());

    const ReceivedMail mail = only(peer);
    EXPECT_EQ(mail.envelopeFrom, u"backup@example.com"_s);
    EXPECT_EQ(mail.envelopeTo, (QStringList{u"a@example.com"_s, u"b@example.org"_s, u"c@example.net"_s}));
    // The To header is folded: the first address stays on the header line, each further one goes
    // on a continuation line that starts with a tab, and commas separate them.
    const qsizetype to = mail.rawLines.indexOf(u"To: <a@example.com>,"_s);
    ASSERT_GE(to, 0) << mail.rawLines.join(u'\n').toStdString();
    EXPECT_EQ(mail.rawLines.value(to + 1), u"\t<b@example.org>,"_s);
    EXPECT_EQ(mail.rawLines.value(to + 2), u"\t<c@example.net>"_s);
    EXPECT_EQ(mail.header(u"rawFrom"_s), u"backup@example.com"_s);
    EXPECT_FALSE(mail.header(u"date"_s).isEmpty());
    // The body arrives whole: line ends as CR LF, the leading dot kept, Cyrillic in UTF-8.
    EXPECT_EQ(mail.header(u"bodyCharset"_s), u"utf-8"_s);
    // The bare LF of the sent body arrives as CR LF.
    EXPECT_EQ(mail.header(u"body"_s), u"Line one\r\n.a line that starts with a dot\r\nПривет, мир\r\n"_s);
    EXPECT_TRUE(mail.parsed.value(u"attachments"_s).toArray().isEmpty());

    // The sent line lists the recipients in angle brackets, joined by commas without spaces.
    EXPECT_EQ(dialogue, (QStringList{u"Connected to the mail server \"127.0.0.1\"."_s,
                                     u"The message with the subject \"Report\" was sent to: "
                                     u"<a@example.com>,<b@example.org>,<c@example.net>"_s,
                                     u"Disconnected from the mail server."_s}));
}

TEST_F(MailTest, SubjectAndSenderNameAreEncodedWords)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    // A short Cyrillic subject is one encoded word; a long one (a report subject of 54 characters)
    // is folded into several, each a whole word that decodes back.
    const QString shortSubject = u"Резервная копия: ОК"_s;
    // left(54) keeps the first 54 characters, so the cut falls after the first letter of the last
    // word.
    const QString longSubject = u"Tarvel Backup(СЕРВЕР-БУХГАЛТЕРИЯ): Ежедневная копия -Ошибки"_s.left(54);
    for (const QString& subject : {shortSubject, longSubject}) {
        MailMessage m = message(peer.port());
        m.subject = subject;
        m.senderName = u"Резервное копирование"_s;
        ASSERT_TRUE(sendMail(m)) << lastMailError().toStdString();
    }
    const QVector<ReceivedMail> mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);

    const QString one = mails[0].header(u"rawSubject"_s);
    // The short subject is a single word: its UTF-8 bytes in base64 between the markers, with no
    // folding.
    EXPECT_EQ(one, u"=?UTF-8?B?"_s + QString::fromLatin1(shortSubject.toUtf8().toBase64()) + u"?="_s);
    EXPECT_EQ(mails[0].header(u"subject"_s), shortSubject);
    // The sender name is encoded too, and it decodes back into the usual "name <address>" form.
    EXPECT_EQ(mails[0].header(u"from"_s), u"Резервное копирование <backup@example.com>"_s);

    EXPECT_EQ(mails[1].header(u"subject"_s), longSubject);
    qsizetype words = 0;
    // Every raw line that carries an encoded word or the sender address must stay within 78
    // characters.
    for (const ReceivedMail& mail : mails) {
        for (const QString& line : mail.rawLines) {
            if (line.contains(u"=?UTF-8?B?"_s) || line.contains(u"<backup@example.com>"_s)) {
                EXPECT_LE(line.size(), 78) << line.toStdString();
            }
        }
    }
    // Counts the encoded words on the Subject line and on its continuation lines, which start with
    // a space; more than two shows the long subject was folded.
    for (const QString& line : mails[1].rawLines)
        words += line.startsWith(u"Subject:"_s) || line.startsWith(u" =?"_s) ? line.count(u"=?UTF-8?B?"_s) : 0;
    EXPECT_GT(words, 2);
}

TEST_F(MailTest, AttachmentsArriveWithTheirNamesAndBytes)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    test::TempDir dir;
    // Holds all 256 byte values; repeated 300 times it makes a 76800-byte volume.
    QByteArray every;
    for (int i = 0; i < 256; ++i)
        every += char(i);
    // A large binary volume, one made of CR LF and dot lines that look like the SMTP end-of-data
    // marker, and an empty one; each must arrive byte for byte, in this order.
    const QVector<QPair<QString, QByteArray>> volumes = {
        {u"Daily 2026-12-12.z01"_s, every.repeated(300)},
        {u"Daily 2026-12-12.z02"_s, QByteArray("\r\n.\r\n\r\n.\n")},
        {u"Daily 2026-12-12.zip"_s, QByteArray()},
    };
    MailMessage m = message(peer.port());
    for (const auto& [name, data] : volumes)
        m.attachments << dir.write(name, data);
    ASSERT_TRUE(sendMail(m)) << lastMailError().toStdString();

    const QJsonArray parts = only(peer).parsed.value(u"attachments"_s).toArray();
    ASSERT_EQ(parts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject part = parts[i].toObject();
        EXPECT_EQ(part.value(u"name"_s).toString(), volumes[i].first);
        EXPECT_EQ(part.value(u"type"_s).toString(), u"application/octet-stream"_s);
        // The peer reports each payload as hex text, and decoding it must give back the bytes
        // written.
        EXPECT_EQ(QByteArray::fromHex(part.value(u"hex"_s).toString().toLatin1()), volumes[i].second) << i;
    }
}

TEST_F(MailTest, AnAttachmentNameCannotAddHeaders)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    test::TempDir dir;
    // A quote, CR LF pairs, an empty line and a tab: without escaping, these would end the
    // filename parameter and start a new header or the body.
    const QString name = u"report\"\r\nX-Injected: yes\r\n\r\n\tend.zip"_s;
    MailMessage m = message(peer.port());
    m.attachments << dir.write(name, "PK");
    ASSERT_TRUE(sendMail(m)) << lastMailError().toStdString();

    const ReceivedMail mail = only(peer);
    for (const QString& line : mail.rawLines)
        EXPECT_FALSE(line.startsWith(u"X-Injected"_s, Qt::CaseInsensitive)) << line.toStdString();
    const QJsonArray parts = mail.parsed.value(u"attachments"_s).toArray();
    ASSERT_EQ(parts.size(), 1) << mail.rawLines.join(u'\n').toStdString();
    // CR, LF and the tab are dropped from the name, and the quote is kept.
    EXPECT_EQ(parts[0].toObject().value(u"name"_s).toString(), u"report\"X-Injected: yesend.zip"_s);
    EXPECT_EQ(QByteArray::fromHex(parts[0].toObject().value(u"hex"_s).toString().toLatin1()), QByteArray("PK"));
    // The quote is escaped inside the quoted name.
    EXPECT_TRUE(mail.rawLines.join(u'\n').contains(u"filename=\"report\\\"X-Injected: yesend.zip\""_s))
        << mail.rawLines.join(u'\n').toStdString();
}

TEST_F(MailTest, MissingAttachmentSendsNothing)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    test::TempDir dir;
    MailMessage m = message(peer.port());
    // The second path is only named with dir.file and never written, so it does not exist; the
    // send fails before any mail reaches the peer.
    m.attachments = {dir.write(u"a.zip"_s, "x"), dir.file(u"a.z01"_s)};
    QStringList dialogue;
    EXPECT_FALSE(sendMail(m, &dialogue));
    const QString expected = u"The object \""_s + dir.file(u"a.z01"_s) + u"\" cannot be reached or does not exist."_s;
    EXPECT_EQ(lastMailError(), expected);
    EXPECT_EQ(dialogue, QStringList{expected});
    EXPECT_TRUE(peer.mails().isEmpty());
}

TEST_F(MailTest, LoginAcceptedAndRefused)
{
    // This peer accepts AUTH only for bob with the password s3cret.
    SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_STARTED(peer);
    MailMessage m = message(peer.port());
    m.security = MailSecurity::None; // the peer offers no encryption
    m.useAuth = true;
    m.login = u"bob"_s;
    m.password = u"s3cret"_s;
    QStringList dialogue;
    ASSERT_TRUE(sendMail(m, &dialogue)) << lastMailError().toStdString();
    EXPECT_TRUE(dialogue.contains(u"Authentication succeeded."_s));
    EXPECT_EQ(only(peer).login, u"bob"_s);

    m.password = u"wrong"_s;
    // The same list is passed again; the first test shows that sendMail replaces its content, so
    // the checks below see only this attempt.
    EXPECT_FALSE(sendMail(m, &dialogue));
    EXPECT_EQ(lastMailError(), u"Authentication on the mail server \"127.0.0.1\" failed for the user: bob. "
                               u"535 5.7.8 Authentication credentials invalid"_s);
    // The error is written both to lastMailError and into the dialogue.
    EXPECT_TRUE(dialogue.contains(lastMailError()));
    EXPECT_FALSE(dialogue.contains(u"Authentication succeeded."_s));
    // The refused login adds no mail, so the count stays at the one from the first send.
    EXPECT_EQ(peer.mails().size(), 1);

    // Without authentication the server refuses the sender.
    m.useAuth = false;
    EXPECT_FALSE(sendMail(m));
    // The server's 530 reply to MAIL FROM is quoted after the sender.
    EXPECT_TRUE(lastMailError().startsWith(u"Error setting the sender MailFrom: backup@example.com. 530"_s))
        << lastMailError().toStdString();
}

TEST_F(MailTest, RefusedSenderAndRecipient)
{
    // The peer refuses this address both as a sender and as a recipient.
    SmtpPeer peer({u"--reject"_s, u"nobody@example.com"_s});
    ASSERT_STARTED(peer);
    MailMessage m = message(peer.port());
    m.senderAddress = u"nobody@example.com"_s;
    EXPECT_FALSE(sendMail(m));
    EXPECT_EQ(lastMailError(),
              u"Error setting the sender MailFrom: nobody@example.com. 550 5.1.8 Sender address rejected"_s);

    m = message(peer.port());
    m.recipients = u"a@example.com, nobody@example.com, c@example.com"_s;
    EXPECT_FALSE(sendMail(m));
    // The error lists every recipient, joined by semicolons, not only the refused one, and then
    // quotes the server's reply.
    EXPECT_EQ(lastMailError(), u"Error setting the recipients: a@example.com;nobody@example.com;c@example.com. "
                               u"550 5.1.1 Recipient address rejected"_s);
    EXPECT_TRUE(peer.mails().isEmpty());
}

TEST_F(MailTest, AddressesThatWouldBreakTheCommandsAreRefused)
{
    // Nothing listens: a refused address must be caught before any connection.
    MailMessage m = message(closedPort());
    // The sender carries CR LF and a second command. The port is closed, so the error would name
    // the connection instead if the address were checked only after connecting.
    m.senderAddress = u"me@example.com>\r\nRCPT TO:<victim@example.com"_s;
    EXPECT_FALSE(sendMail(m));
    EXPECT_TRUE(lastMailError().startsWith(u"Error setting the sender MailFrom: "_s)) << lastMailError().toStdString();

    // A recipient that is not a mail address (a row edited by hand) is refused too.
    m = message(closedPort());
    m.recipients = u"a@example.com; boss@localhost"_s;
    EXPECT_FALSE(sendMail(m));
    // All recipients are listed first, and then the one that failed the check is named.
    EXPECT_EQ(lastMailError(), u"Error setting the recipients: a@example.com;boss@localhost. "
                               u"\"boss@localhost\" is not a plain mail address."_s);

    m = message(closedPort());
    m.recipients = u";, ;"_s;
    EXPECT_FALSE(sendMail(m));
    // Only separators are given, so no address is parsed out and the list in the error is empty.
    EXPECT_EQ(lastMailError(), u"Error setting the recipients: . No recipient address is given."_s);
}

TEST_F(MailTest, NoServerAndASilentServer)
{
    QStringList dialogue;
    EXPECT_FALSE(sendMail(message(closedPort()), &dialogue));
    EXPECT_TRUE(lastMailError().startsWith(u"Could not connect to the mail server \"127.0.0.1\". "_s))
        << lastMailError().toStdString();
    // With nothing listening, the dialogue holds only the connection error.
    EXPECT_EQ(dialogue, QStringList{lastMailError()});

    MailMessage bad = message(25);
    // A host text with a path and a query fails at the connect step, and the error names the host
    // as given.
    bad.host = u"smtp.example.com/x?y"_s;
    EXPECT_FALSE(sendMail(bad));
    EXPECT_TRUE(lastMailError().startsWith(u"Could not connect to the mail server \"smtp.example.com/x?y\". "_s));

    // A server that takes the connection and never greets: the caller's cancel ends the wait.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    MailMessage m = message(silent.serverPort());
    // Cancelled a moment after the connection is there, by when the client has seen it too.
    QDeadlineTimer connectedFor(QDeadlineTimer::Forever);
    // The callback is polled during the wait. The first time the server side shows a pending
    // connection (checked by a zero-time wait that does not block), it sets a 300 ms deadline, and
    // it reports a cancel once that deadline passes. The connection is never accepted, so no
    // greeting is sent.
    m.cancelled = [&] {
        if (connectedFor.isForever() && (silent.hasPendingConnections() || silent.waitForNewConnection(0)))
            connectedFor.setRemainingTime(300);
        return connectedFor.hasExpired();
    };
    EXPECT_FALSE(sendMail(m));
    // A cancelled wait for the greeting is reported as the greeting not being accepted.
    EXPECT_TRUE(lastMailError().startsWith(u"The mail server \"127.0.0.1\" did not accept the greeting. "_s))
        << lastMailError().toStdString();
}

TEST_F(MailTest, StartTlsWithTheServersCertificate)
{
    test::TempDir dir;
    const test::Certificate certificate = test::makeCertificate(dir);
    // The peer offers STARTTLS with this self-signed certificate and requires the login.
    SmtpPeer peer({u"--tls"_s, certificate.cert, certificate.key, u"--login"_s, u"bob:s3cret"_s});
    ASSERT_STARTED(peer);
    MailMessage m = message(peer.port());
    m.useAuth = true;
    m.login = u"bob"_s;
    m.password = u"s3cret"_s;

    // A certificate nobody vouches for is refused before the login goes out.
    EXPECT_FALSE(sendMail(m));
    // The failed certificate check during STARTTLS shows up as a greeting error.
    EXPECT_TRUE(lastMailError().startsWith(u"The mail server \"127.0.0.1\" did not accept the greeting. "_s))
        << lastMailError().toStdString();

    // Naming the self-signed certificate as the CA file lets the check succeed.
    m.caFile = certificate.cert;
    ASSERT_TRUE(sendMail(m)) << lastMailError().toStdString();
    const ReceivedMail mail = only(peer);
    EXPECT_TRUE(mail.tls);
    EXPECT_EQ(mail.login, u"bob"_s);
}

// A server that offers no STARTTLS: a login goes to it only with the explicit choice of no
// encryption; otherwise nothing is sent, and the error names the setting to change.
struct ClearServerCase {
    // Printed as the instance name by the generator given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    QVariant security; // the task's SMTPSecurity column
    // Whether the login and the mail should reach the server.
    bool sent;
};

// Combines MailTest's English dictionary setup with a parameter.
class MailClearServer : public MailTest, public ::testing::WithParamInterface<ClearServerCase> {};

TEST_P(MailClearServer, ALoginGoesUnencryptedOnlyWhenNoneIsChosen)
{
    const ClearServerCase& c = GetParam();
    SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_STARTED(peer);
    // A task row as sendReportMail reads it: the password is stored scrambled, the port comes from
    // the peer and the security from the case.
    const QVariantMap row{{u"FromEmail"_s, u"backup@example.com"_s}, {u"IsSMTPauth"_s, 1},
                          {u"SMTPlogin"_s, u"bob"_s},                {u"SMTPpwd"_s, scramblePassword(u"s3cret"_s)},
                          {u"SMTPport"_s, peer.port()},              {u"SMTPhost"_s, u"127.0.0.1"_s},
                          {u"SMTPSecurity"_s, c.security}};
    // sendReportMail returns the error text, which is empty when the mail went out.
    const QString error = sendReportMail(row, u"a@example.com"_s, {}, u"Subj"_s, u"Body"_s);
    if (c.sent) {
        EXPECT_EQ(error, QString());
        EXPECT_EQ(peer.authAttempts().size(), 1);
        EXPECT_EQ(only(peer).login, u"bob"_s);
        return;
    }
    EXPECT_EQ(error, u"The mail server \"127.0.0.1\" offered no encryption (STARTTLS), and neither the login nor "
                     u"the mail is sent without it. The mail was not sent. To send it, choose another option for "
                     u"\"Connection security\" on the task's \"Notification\" page."_s);
    EXPECT_TRUE(peer.authAttempts().isEmpty()) << peer.authAttempts().join(u' ').toStdString();
    EXPECT_TRUE(peer.mails().isEmpty());
}

// Only the None choice sends. A row with no SMTPSecurity value (an invalid QVariant) is refused
// just like WhenOffered and StartTls.
INSTANTIATE_TEST_SUITE_P(
    Choices, MailClearServer,
    ::testing::Values(ClearServerCase{"TaskFromBeforeTheChoice", QVariant(), false},
                      ClearServerCase{"WhenOffered", int(MailSecurity::WhenOffered), false},
                      ClearServerCase{"StartTlsRequired", int(MailSecurity::StartTls), false},
                      ClearServerCase{"None", int(MailSecurity::None), true}),
    [](const auto& info) { return std::string(info.param.name); });

// TLS from the start to a server that speaks plain SMTP on that port: the handshake fails, so
// neither the login nor the mail goes out in the clear.
TEST_F(MailTest, TlsFromTheStartToAPlainServerSendsNothing)
{
    SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_STARTED(peer);
    MailMessage m = message(peer.port());
    // TLS from the first byte, not STARTTLS, against a peer that speaks plain SMTP.
    m.security = MailSecurity::Tls;
    m.useAuth = true;
    m.login = u"bob"_s;
    m.password = u"s3cret"_s;
    EXPECT_FALSE(sendMail(m));
    EXPECT_TRUE(lastMailError().startsWith(u"Could not connect to the mail server \"127.0.0.1\"."_s))
        << lastMailError().toStdString();
    // The error text must not carry the password.
    EXPECT_FALSE(lastMailError().contains(u"s3cret"_s)) << lastMailError().toStdString();
    EXPECT_TRUE(peer.authAttempts().isEmpty()) << peer.authAttempts().join(u' ').toStdString();
    EXPECT_TRUE(peer.mails().isEmpty());
}

TEST_F(MailTest, ReportMailTakesTheServerFromTheTaskRow)
{
    SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_STARTED(peer);
    test::TempDir dir;
    // FromEmail has spaces around it, and the envelope sender must arrive trimmed.
    QVariantMap row{{u"FromEmail"_s, u" backup@example.com "_s}, {u"IsSMTPauth"_s, 1},
                    {u"SMTPlogin"_s, u"bob"_s},                  {u"SMTPpwd"_s, scramblePassword(u"s3cret"_s)},
                    {u"SMTPport"_s, peer.port()},                {u"SMTPhost"_s, u"127.0.0.1"_s},
                    {u"SMTPSecurity"_s, int(MailSecurity::None)}};
    EXPECT_EQ(sendReportMail(row, u"a@example.com,b@example.com"_s, {dir.write(u"x.zip"_s, "PK")}, u"Subj"_s,
                             u"Body"_s),
              QString());
    const ReceivedMail mail = only(peer);
    EXPECT_EQ(mail.envelopeFrom, u"backup@example.com"_s);
    EXPECT_EQ(mail.envelopeTo, (QStringList{u"a@example.com"_s, u"b@example.com"_s}));
    EXPECT_EQ(mail.header(u"subject"_s), u"Subj"_s);
    EXPECT_EQ(mail.parsed.value(u"attachments"_s).toArray().size(), 1);

    // A damaged stored password is no password: the server refuses the login.
    row[u"SMTPpwd"_s] = u"*damaged*"_s;
    // The send still goes ahead, and fails at the login instead of at reading the row.
    EXPECT_TRUE(sendReportMail(row, u"a@example.com"_s, {}, u"Subj"_s, u"Body"_s)
                    .startsWith(u"Authentication on the mail server \"127.0.0.1\" failed for the user: bob."_s));
}

} // namespace
} // namespace tb::mail
