"""A recording SMTP receiver for tests, on aiosmtpd.

Usage: smtp_receiver.py FOLDER

Listens on 127.0.0.1 on a port the system picks and writes that port to
FOLDER/port (written to a temporary name first, then renamed). Every
accepted message N (from 1) leaves FOLDER/msg-N.from (MAIL FROM address),
FOLDER/msg-N.rcpt (one RCPT TO address per line) and FOLDER/msg-N.data (the
received data bytes, transparency dots removed); the .data file is renamed
into place last, so its presence means the message is complete. While
FOLDER/reply exists, every message is answered with its text (a refusal
such as "451 4.3.0 try later") and not recorded. Runs until it is
terminated.
"""

import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        try:
            with open(os.path.join(self.folder, "reply"), "rb") as f:
                return f.read().decode("ascii").strip()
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
    handler = Recorder(folder)
    # No size limit: the benchmark sends large files.
    server = await loop.create_server(
        lambda: SMTP(handler, data_size_limit=None, hostname="receiver.test"),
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
