#!/usr/bin/env python3
"""A stand-in for the report service on loopback.

Prints its port on the first line of its output, answers every POST with the next of the given
replies (the last one repeats) and appends one JSON line per request to the output file: the
request path, the Proxy-Authorization and Via headers and the form fields.
"""
import argparse
import email.parser
import email.policy
import http.server
import json
import ssl
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--out", required=True)
parser.add_argument("--reply", action="append", default=[])
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()
replies = args.reply or ["1"]


def form_fields(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    fields = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        fields[name] = part.get_payload(decode=True).decode("utf-8")
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    count = 0

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {
            "path": self.path,
            "proxy_auth": self.headers.get("Proxy-Authorization", ""),
            "via": self.headers.get("Via", ""),
            "fields": form_fields(self.headers.get("Content-Type", ""), body),
        }
        with open(args.out, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        reply = replies[min(Handler.count, len(replies) - 1)].encode()
        Handler.count += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *unused):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
