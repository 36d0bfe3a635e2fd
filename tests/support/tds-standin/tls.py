"""TLS as TDS 7.x carries it (MS-TDS 3.3.5.2): the handshake inside PRELOGIN packets, then the
LOGIN7 packet alone encrypted (the client offered ENCRYPT_OFF) or the whole connection (ENCRYPT_ON)."""

import os
import shutil
import ssl
import subprocess
import tempfile

import tds

NONE, LOGIN, FULL = "none", "login", "full"


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # SQL Server speaks TLS 1.2 under TDS 7.x; a 1.3 session ticket sent after the handshake
    # would also reach a client that has gone back to plain TDS after its login.
    context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def own_context():
    """A context with a certificate made for this run, as SQL Server makes itself one when none is
    configured; its files go once loaded."""
    directory = tempfile.mkdtemp(prefix="standin-tls-")
    try:
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-test-certs"),
                        directory], check=True)
        return server_context(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))
    finally:
        shutil.rmtree(directory, True)


def negotiate(client_flag):
    """The ENCRYPTION option of the reply, and how much is then encrypted, for a server that has
    a certificate and does not force encryption."""
    if client_flag == tds.ENCRYPT_NOT_SUP:
        return tds.ENCRYPT_NOT_SUP, NONE
    if client_flag in (tds.ENCRYPT_ON, tds.ENCRYPT_REQ):
        return tds.ENCRYPT_ON, FULL
    return tds.ENCRYPT_OFF, LOGIN


class Channel:
    """A connection's socket seen through TLS: recv and sendall as the socket's, in clear text."""

    def __init__(self, sock, context):
        self.raw = sock
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def handshake(self, packet_size):
        """Runs the handshake, each side's records carried in PRELOGIN packets."""
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._reply_in_prelogin(packet_size)
                _, _, payload = tds.recv_packet(self.raw)
                self.incoming.write(payload)
        self._reply_in_prelogin(packet_size)

    def _reply_in_prelogin(self, packet_size):
        data = self.outgoing.read()
        if data:
            tds.send_message(self.raw, tds.PRELOGIN, data, packet_size, 0)

    def recv(self, n, flags=0):
        if flags:
            return self.raw.recv(n, flags)   # a peek at the socket itself
        while True:
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                data = self.raw.recv(16384)
                if not data:
                    return b""
                self.incoming.write(data)
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        view = memoryview(data)
        while view:
            view = view[self.tls.write(view):]
        self.raw.sendall(self.outgoing.read())

    def fileno(self):
        return self.raw.fileno()

    def close(self):
        self.raw.close()
