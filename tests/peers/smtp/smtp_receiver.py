"""A recording SMTP receiver for tests, on aiosmtpd.

Usage: smtp_receiver.py FOLDER

Listens on 127.0.0.1 on a port the system picks and writes that port to
FOLDER/port (written to a temporary name first, then renamed). Every
accepted message N (from 1) leaves FOLDER/msg-N.from (MAIL FROM address),
FOLDER/msg-N.rcpt (one RCPT TO address per line) and FOLDER/msg-N.data (the
received data bytes, transparency dots removed); the .data file is renamed
into place last, so its presence means the message is complete.
FOLDER/connections holds the number of connections accepted so far,
written before each connection's greeting. While
FOLDER/reply exists, every message is answered with its text (a refusal
such as "451 4.3.0 try later") and not recorded; FOLDER/refused holds the
number of messages so answered, written before the answer. When FOLDER/auth exists
at start-up (three lines: the mechanisms to offer, among LOGIN, PLAIN and
CRAM-MD5, separated by spaces; the user name; the password), the receiver
offers those mechanisms without TLS and refuses mail until a client has
authenticated as that user. CRAM-MD5 sends the challenge of RFC 2195's
example. Runs until it is terminated.
"""

import asyncio
import hmac
import os
import signal
import sys
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult

CRAM_CHALLENGE = b"<1896.697170952@postoffice.reston.mci.net>"


class Receiver(SMTP):
    # The LOGIN prompts most servers send (aiosmtpd's own are "User Name"
    # and "Password" with a zero byte).
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def connection_made(self, transport):
        if self._original_transport is None:  # not the TLS layer of one
            self.event_handler.connected()
        super().connection_made(transport)


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Recorder:
    def __init__(self, folder, user=None, password=None):
        self.folder = folder
        self.count = 0
        self.refused = 0
        self.connections = 0
        self.user = user
        self.password = password

    def connected(self):
        self.connections += 1
        write_atomic(os.path.join(self.folder, "connections"), str(self.connections).encode())

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == self.user and auth_data.password == self.password
        # handled=False: aiosmtpd itself answers a refusal with 535 (left
        # "handled", the client would wait for a reply that never comes).
        return AuthResult(success=ok, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        answer = await server.challenge_auth(CRAM_CHALLENGE)
        if answer is MISSING:
            return AuthResult(success=False)
        login, _, digest = answer.partition(b" ")
        expected = hmac.new(self.password, CRAM_CHALLENGE, "md5").hexdigest().encode()
        return AuthResult(success=login == self.user and hmac.compare_digest(digest, expected), handled=False)

    async def handle_DATA(self, server, session, envelope):
        try:
            with open(os.path.join(self.folder, "reply"), "rb") as f:
                reply = f.read().decode("ascii").strip()
            self.refused += 1
            write_atomic(os.path.join(self.folder, "refused"), str(self.refused).encode())
            return reply
        except FileNotFoundError:
            pass
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        write_atomic(base + ".from", (envelope.mail_from or "").encode("utf-8", "surrogateescape"))
        rcpts = "".join(r + "\n" for r in envelope.rcpt_tos)
        write_atomic(base + ".rcpt", rcpts.encode("utf-8", "surrogateescape"))
        write_atomic(base + ".data", envelope.original_content)
        return "250 OK"


async def main(folder):
    loop = asyncio.get_running_loop()
    options = {}
    try:
        with open(os.path.join(folder, "auth"), "rb") as f:
            mechanisms, user, password = f.read().split(b"\n")[:3]
        offered = mechanisms.decode("ascii").split()
        handler = Recorder(folder, user, password)
        # Authentication without TLS on loopback is what the tests want.
        warnings.simplefilter("ignore")
        options = dict(auth_required=True, auth_require_tls=False, authenticator=handler.authenticate,
                       auth_exclude_mechanism=[m for m in ("LOGIN", "PLAIN", "CRAM-MD5") if m not in offered])
    except FileNotFoundError:
        handler = Recorder(folder)
    # No size limit: the benchmark sends large files.
    server = await loop.create_server(
        lambda: Receiver(handler, data_size_limit=None, hostname="receiver.test", **options),
        host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    write_atomic(os.path.join(folder, "port"), str(port).encode())
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
