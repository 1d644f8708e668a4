"""A real SMTP server on loopback for the mail tests, and a reader of the mails it kept.

serve DIR [--login USER:PASSWORD] [--tls CERT KEY] [--reject ADDRESS]
    Listens on a free port of 127.0.0.1 and prints "PORT <n>" once it does. Every mail it takes
    is kept as DIR/<n>.eml (the raw bytes) and DIR/<n>.json (sender, recipients, whether the
    session was encrypted and who logged in). With --login the server asks for that login
    (PLAIN or LOGIN); with --tls it offers STARTTLS and requires it. --reject refuses ADDRESS as
    sender and as recipient. Every AUTH command it receives (whether it succeeds or not) adds its
    mechanism as a line to DIR/auth.txt. Ends when its standard input closes.
parse FILE
    Prints the mail as JSON: the raw Subject, From and To headers, the decoded subject and From,
    the body text and every attachment (file name, content type, bytes as hex).
"""

import asyncio
import email
import email.header
import email.policy
import json
import os
import ssl
import sys
import threading


def serve(args):
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    folder = args[0]
    login = None
    tls = None
    reject = None
    i = 1
    while i < len(args):
        if args[i] == "--login":
            login = args[i + 1].split(":", 1)
            i += 2
        elif args[i] == "--tls":
            tls = (args[i + 1], args[i + 2])
            i += 3
        elif args[i] == "--reject":
            reject = args[i + 1].lower()
            i += 2
        else:
            raise SystemExit("unknown option " + args[i])

    class Keeper:
        count = 0

        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if reject and address.lower() == reject:
                return "550 5.1.8 Sender address rejected"
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if reject and address.lower() == reject:
                return "550 5.1.1 Recipient address rejected"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            Keeper.count += 1
            base = os.path.join(folder, str(Keeper.count))
            with open(base + ".eml.part", "wb") as f:
                f.write(envelope.original_content)
            meta = {
                "from": envelope.mail_from,
                "rcpt": envelope.rcpt_tos,
                "tls": session.ssl is not None,
                "login": session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            }
            with open(base + ".json.part", "w") as f:
                json.dump(meta, f)
            os.rename(base + ".json.part", base + ".json")
            os.rename(base + ".eml.part", base + ".eml")
            return "250 Message accepted for delivery"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and login is not None
              and auth_data.login.decode() == login[0] and auth_data.password.decode() == login[1])
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])

    class RecordingSMTP(SMTP):
        async def smtp_AUTH(self, arg):
            with open(os.path.join(folder, "auth.txt"), "a") as f:
                f.write((arg or "").split(" ")[0] + "\n")
            return await super().smtp_AUTH(arg)

    def factory():
        options = {"hostname": "tarvel-test-peer", "timeout": 60, "loop": loop}
        if login:
            options.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(tls))
        if context:
            options.update(tls_context=context, require_starttls=True)
        return RecordingSMTP(Keeper(), **options)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    print("PORT", port, flush=True)

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


def parse(path):
    with open(path, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)

    def decoded(value):
        return str(email.header.make_header(email.header.decode_header(value))) if value is not None else None

    out = {
        "rawSubject": message.get("Subject"),
        "subject": decoded(message.get("Subject")),
        "rawFrom": message.get("From"),
        "from": decoded(message.get("From")),
        "rawTo": message.get("To"),
        "date": message.get("Date"),
        "body": None,
        "bodyCharset": None,
        "attachments": [],
        "rawLines": raw.decode("latin-1").split("\r\n"),
    }
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name is None and part.get_content_type() == "text/plain" and out["body"] is None:
            out["bodyCharset"] = part.get_content_charset()
            out["body"] = part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")
        else:
            out["attachments"].append({
                "name": name,
                "type": part.get_content_type(),
                "hex": part.get_payload(decode=True).hex(),
            })
    print(json.dumps(out))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        serve(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "parse":
        parse(sys.argv[2])
    else:
        raise SystemExit(__doc__)
