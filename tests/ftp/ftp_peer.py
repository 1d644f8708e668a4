"""Real FTP servers on loopback for the FTP tests (pyftpdlib).

ftp HOME USER PASSWORD [options]
    Serves HOME to USER (full rights) on a free port of 127.0.0.1 and prints "PORT <n>" once it
    listens. Ends when its standard input closes. Options:
    --tls CERT KEY      offer TLS (AUTH TLS) with that certificate
    --tls-required      refuse logins without TLS
    --no-rest           no REST command (and no "REST STREAM" among the features)
    --no-mlsd           no MLST/MLSD
    --drop-stor N       close the whole session once N bytes of a STOR have arrived
    --drop-retr N       close the whole session once N bytes of a RETR have gone
    --drop-mkd          close the whole session at the first MKD instead of answering it
    --drop-size         close the whole session at the first SIZE instead of answering it
    --drops K           how many times a drop happens (default 1)
    --exit-on-drop      end the whole server with the drop (nothing answers afterwards)
    --invalid-rest      answer every REST with "554 invalid REST parameter"
    --no-mfmt           no MFMT command (modification times cannot be set)
    --no-rename-over    RNTO onto an existing name is refused ("550 File exists.")
    --quota N           a STOR that brought more than N bytes is answered "552" once it is complete;
                        what arrived stays on the disk, as with servers that count a quota afterwards
    --cut-list N        a LIST or MLSD sends its first N lines only, then ends as --cut-end says
    --cut-end E         how a cut listing ends: a reply code (default 426; e.g. 451, 550) once the
                        data connection is closed, or "drop" to close the whole session instead
    --cut-path TEXT     only listings of folders whose path holds TEXT are cut
    --record FILE       appends the name of every command it receives to FILE, one a line (a
                        server without --tls answers AUTH with "500", as one that offers no TLS)
stall
    Accepts connections on a free port and never answers. Prints "PORT <n>"; ends when its
    standard input closes.
"""

import logging
import os
import socket
import sys
import threading


def drop_session(dtp, state):
    cmd = dtp.cmd_channel
    try:
        if dtp.file_obj is not None:
            dtp.file_obj.flush()
    except Exception:
        pass
    dtp.close()
    cmd.close()
    if state["exit"]:
        os._exit(0)


def make_dtp(plain, tls, state):
    """The data channel class: plain or TLS, dropping the session as asked."""

    class DroppingDTP(plain):
        def handle_read(self):
            super().handle_read()
            if (state["stor"] and state["left"] > 0 and self.receive
                    and self.tot_bytes_received >= state["stor"]):
                state["left"] -= 1
                drop_session(self, state)

        # The base class binds its own handle_read here; the TLS layer calls this one.
        handle_read_event = handle_read

        def handle_close(self):
            end = getattr(self.cmd_channel, "cut_end", None)
            if end and not self._closed and not self.receive:
                self.cmd_channel.cut_end = None
                self.transfer_finished = False
                if end == "drop":
                    self._resp = ()
                    drop_session(self, state)
                    return
                self._resp = (end + " Listing cut short.", logging.getLogger("pyftpdlib").info)
                self.close()
                return
            if (state["quota"] is not None and self.receive and not self._closed
                    and self.tot_bytes_received > state["quota"]):
                self._resp = ("552 Quota exceeded.", logging.getLogger("pyftpdlib").info)
                self.transfer_finished = False
                self.close()
                return
            super().handle_close()

        def send(self, data):
            if state["retr"] and state["left"] > 0 and not self.receive:
                room = state["retr"] - self.tot_bytes_sent
                if room <= len(data):
                    sent = super().send(data[:max(room, 0)]) if room > 0 else 0
                    state["left"] -= 1
                    drop_session(self, state)
                    return sent
            return super().send(data)

    if tls is None:
        return DroppingDTP

    class DroppingTlsDTP(tls, DroppingDTP):
        # Clients that secure the data connection before they send the transfer command (libcurl)
        # would otherwise find it closed: pyftpdlib closes a data channel that is readable before a
        # transfer began.
        def readable(self):
            if self._ssl_accepting:
                return True
            return super().readable()

    return DroppingTlsDTP


def serve_ftp(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, DTPHandler, TLS_DTPHandler
    from pyftpdlib.servers import FTPServer

    home, user, password = args[0], args[1], args[2]
    state = {"stor": 0, "retr": 0, "mkd": False, "size": False, "left": 1, "exit": False, "quota": None}
    cut = {"lines": None, "end": "426", "path": ""}
    tls = None
    tls_required = False
    record = None
    no_rest = no_mlsd = invalid_rest = no_mfmt = no_rename_over = False
    i = 3
    while i < len(args):
        a = args[i]
        if a == "--tls":
            tls = (args[i + 1], args[i + 2])
            i += 3
            continue
        if a == "--record":
            record = args[i + 1]
            i += 2
            continue
        if a in ("--drop-stor", "--drop-retr", "--drops", "--quota"):
            key = {"--drop-stor": "stor", "--drop-retr": "retr", "--drops": "left", "--quota": "quota"}[a]
            state[key] = int(args[i + 1])
            i += 2
            continue
        if a in ("--cut-list", "--cut-end", "--cut-path"):
            key = a[len("--cut-"):]
            key = "lines" if key == "list" else key
            cut[key] = int(args[i + 1]) if key == "lines" else args[i + 1]
            i += 2
            continue
        if a == "--tls-required":
            tls_required = True
        elif a == "--no-rest":
            no_rest = True
        elif a == "--no-mlsd":
            no_mlsd = True
        elif a == "--invalid-rest":
            invalid_rest = True
        elif a == "--no-mfmt":
            no_mfmt = True
        elif a == "--no-rename-over":
            no_rename_over = True
        elif a == "--exit-on-drop":
            state["exit"] = True
        elif a == "--drop-mkd":
            state["mkd"] = True
        elif a == "--drop-size":
            state["size"] = True
        else:
            raise SystemExit("unknown option " + a)
        i += 1

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    base = TLS_FTPHandler if tls else FTPHandler

    class Handler(base):
        pass

    Handler.authorizer = authorizer
    Handler.dtp_handler = make_dtp(DTPHandler, TLS_DTPHandler if tls else None, state)
    Handler.use_sendfile = False
    Handler.permit_foreign_addresses = False
    if tls:
        Handler.certfile, Handler.keyfile = tls
        Handler.tls_control_required = tls_required
        Handler.tls_data_required = tls_required
    cmds = dict(base.proto_cmds)
    if no_rest:
        cmds.pop("REST", None)
    if no_mlsd:
        cmds.pop("MLST", None)
        cmds.pop("MLSD", None)
    if no_mfmt:
        cmds.pop("MFMT", None)
    Handler.proto_cmds = cmds
    def ftp_MKD(self, path):
        if state["mkd"] and state["left"] > 0:
            state["left"] -= 1
            self.close()
            return
        return base.ftp_MKD(self, path)
    Handler.ftp_MKD = ftp_MKD
    def ftp_SIZE(self, path):
        if state["size"] and state["left"] > 0:
            state["left"] -= 1
            self.close()
            return
        return base.ftp_SIZE(self, path)
    Handler.ftp_SIZE = ftp_SIZE
    if no_rename_over:
        def ftp_RNTO(self, path):
            if self._rnfr and self.fs.lexists(path):
                self._rnfr = None
                self.respond("550 File exists.")
                return
            return base.ftp_RNTO(self, path)
        Handler.ftp_RNTO = ftp_RNTO
    if cut["lines"] is not None:
        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd in ("LIST", "MLSD") and cut["path"] in self.fs.cwd:
                chunks = []
                while isproducer:
                    chunk = data.more()
                    if not chunk:
                        break
                    chunks.append(chunk)
                whole = b"".join(chunks) if isproducer else data
                data = b"".join(whole.splitlines(True)[:cut["lines"]])
                isproducer = False
                self.cut_end = cut["end"]
            return base.push_dtp_data(self, data, isproducer, file, cmd)
        Handler.push_dtp_data = push_dtp_data
    if record:
        def pre_process_command(self, line, cmd, arg):
            with open(record, "a") as f:
                f.write(cmd + "\n")
            return base.pre_process_command(self, line, cmd, arg)
        Handler.pre_process_command = pre_process_command
    if invalid_rest:
        def ftp_REST(self, line):
            self.respond("554 invalid REST parameter")
        Handler.ftp_REST = ftp_REST

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    thread = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    thread.start()
    print("PORT %d" % port, flush=True)
    sys.stdin.read()
    server.close_all()


def serve_stall():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()
    listener.close()


def main():
    logging.basicConfig(level=logging.ERROR)
    if len(sys.argv) >= 2 and sys.argv[1] == "ftp":
        serve_ftp(sys.argv[2:])
    elif len(sys.argv) >= 2 and sys.argv[1] == "stall":
        serve_stall()
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
