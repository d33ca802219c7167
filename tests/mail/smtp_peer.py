#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests.

Every message received is written to --out as <n>.eml (the data as
received) beside <n>.json (envelope sender, recipients, the AUTH login used
and whether the session was encrypted), the .json last so that a reader
that sees it finds both. Prints "SMTP peer listening on <port>" once ready.
"""

import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Store:
    def __init__(self, out, delay):
        self.out = out
        self.delay = delay
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.delay:
            await asyncio.sleep(self.delay)
        self.count += 1
        base = os.path.join(self.out, "%04d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".eml.tmp", base + ".eml")
        info = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "login": session.auth_data if isinstance(session.auth_data, str) else None,
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() + ":" + mechanism)
    return check


class Silent(asyncio.Protocol):
    """Accepts connections and never says a word."""

    def connection_made(self, transport):
        self.transport = transport


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--starttls", action="store_true", help="offer STARTTLS")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--auth", help="user:password that AUTH accepts")
    parser.add_argument("--auth-in-clear", action="store_true", help="offer AUTH without TLS")
    parser.add_argument("--delay", type=float, default=0, help="seconds before each message is accepted")
    parser.add_argument("--silent", action="store_true", help="never answer")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    loop = asyncio.get_running_loop()
    if args.silent:
        factory = Silent
    else:
        store = Store(args.out, args.delay)
        options = {}
        if args.auth:
            user, password = args.auth.split(":", 1)
            options["authenticator"] = authenticator(user, password)
            options["auth_required"] = True
            options["auth_require_tls"] = not (args.auth_in_clear or args.implicit_tls)
        if args.starttls:
            options["tls_context"] = context

        def factory():
            return SMTP(store, hostname="peer.test", **options)

    server = await loop.create_server(factory, args.host, 0, ssl=context if args.implicit_tls else None)
    port = server.sockets[0].getsockname()[1]
    print("SMTP peer listening on %d" % port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
