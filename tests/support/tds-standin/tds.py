"""TDS 7.4 wire format: packets, PRELOGIN, LOGIN7, RPC requests, and the tokens of a response."""

import datetime
import struct
from decimal import Decimal

from sqltypes import MAX, SqlError, SqlType, code_page_bytes, from_code_page

# Packet types
BATCH, RPC, REPLY, ATTENTION, LOGIN7, PRELOGIN = 0x01, 0x03, 0x04, 0x06, 0x10, 0x12
EOM = 0x01

# DONE status bits
DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20

# SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, case/kana/width-insensitive, sort order 52
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

TDS74 = 0x74000004


class ProtocolError(Exception):
    pass


def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("client closed the connection")
        data += chunk
    return bytes(data)


def recv_packet(sock):
    """(type, status, payload) of one packet."""
    header = recv_exact(sock, 8)
    ptype, status, length = struct.unpack(">BBH", header[:4])
    if length < 8:
        raise ProtocolError("bad packet length")
    return ptype, status, recv_exact(sock, length - 8)


def recv_message(sock):
    """(type, payload) of a whole message, its packets joined."""
    ptype, status, payload = recv_packet(sock)
    payloads = [payload]
    while not status & EOM:
        t, status, payload = recv_packet(sock)
        if t == ATTENTION:
            return ATTENTION, b""
        payloads.append(payload)
    return ptype, b"".join(payloads)


def send_message(sock, ptype, payload, packet_size, spid, complete=True):
    step = packet_size - 8
    out = bytearray()
    chunks = [payload[i:i + step] for i in range(0, len(payload), step)] or [b""]
    for i, chunk in enumerate(chunks):
        last = complete and i == len(chunks) - 1
        out += struct.pack(">BBHHBB", ptype, EOM if last else 0, len(chunk) + 8, spid, (i + 1) % 256, 0)
        out += chunk
    sock.sendall(out)


# --- PRELOGIN ---------------------------------------------------------------------------------

ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ = 0, 1, 2, 3


def parse_prelogin(payload):
    options = {}
    i = 0
    while i < len(payload) and payload[i] != 0xFF:
        token, offset, length = struct.unpack(">BHH", payload[i:i + 5])
        options[token] = payload[offset:offset + length]
        i += 5
    return options


def prelogin_reply(encryption):
    options = [(0, bytes([16, 0, 0x03, 0xE8, 0, 0])),   # version 16.0.1000
               (1, bytes([encryption])),
               (2, b"\0"),
               (3, b""),
               (4, b"\0")]
    head_len = 5 * len(options) + 1
    head, body = bytearray(), bytearray()
    for token, data in options:
        head += struct.pack(">BHH", token, head_len + len(body), len(data))
        body += data
    return bytes(head) + b"\xFF" + bytes(body)


# --- LOGIN7 -----------------------------------------------------------------------------------

def _unscramble(data):
    # MS-TDS obfuscates the password: each byte's nibbles swapped, then XOR 0xA5
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b << 4) & 0xF0) | (b >> 4))
    return bytes(out)


def parse_login7(payload):
    """The fields the stand-in uses: user, password, database, requested packet size."""
    packet_size = struct.unpack_from("<I", payload, 8)[0]

    def field(pos, scrambled=False):
        offset, length = struct.unpack_from("<HH", payload, pos)
        raw = payload[offset:offset + 2 * length]
        return (_unscramble(raw) if scrambled else raw).decode("utf-16-le")

    return {"user": field(40), "password": field(44, True), "database": field(68),
            "app": field(48), "packet_size": packet_size}


# --- requests ---------------------------------------------------------------------------------

def skip_all_headers(payload):
    total = struct.unpack_from("<I", payload, 0)[0]
    return payload[total:]


PROC_IDS = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
            15: "sp_unprepare"}


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("request ends early")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def byte(self):
        return self.take(1)[0]

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))[0]

    def b_varchar(self):
        return self.take(2 * self.byte()).decode("utf-16-le")

    def done(self):
        return self.pos >= len(self.data)


class Param:
    def __init__(self, name, output, sqltype, value):
        self.name, self.output, self.type, self.value = name, output, sqltype, value


def parse_rpc(payload):
    """[(procedure name, [Param])]: one request may carry several calls, separated by a flag byte."""
    r = Reader(skip_all_headers(payload))
    calls = []
    while True:
        calls.append(_rpc_call(r))
        if r.done():
            return calls
        r.byte()   # 0x80 or 0xFF between calls


def _rpc_call(r):
    name_len = r.unpack("H")
    if name_len == 0xFFFF:
        proc_id = r.unpack("H")
        name = PROC_IDS.get(proc_id, f"#{proc_id}")
    else:
        name = r.take(2 * name_len).decode("utf-16-le")
    r.unpack("H")  # option flags
    params = []
    while not r.done() and r.data[r.pos] not in (0x80, 0xFF):
        pname = r.b_varchar()
        status = r.byte()
        t, reader = read_type_info(r)
        params.append(Param(pname, bool(status & 1), t, reader(r)))
    return name, params


def _int_value(r, n):
    return int.from_bytes(r.take(n), "little", signed=n > 1) if n else None


def _days_0001(b):
    return datetime.date(1, 1, 1) + datetime.timedelta(days=int.from_bytes(b, "little"))


def _time_of(b, scale):
    units = int.from_bytes(b, "little")
    micro = units * 10 ** 6 // 10 ** scale
    return datetime.timedelta(microseconds=micro)


def _plp(r):
    total = r.unpack("Q")
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    chunks = []
    while True:
        n = r.unpack("I")
        if n == 0:
            return b"".join(chunks)
        chunks.append(r.take(n))


def read_type_info(r):
    """A parameter's TYPE_INFO: its SqlType and a function that reads its value."""
    code = r.byte()
    fixed = {0x30: ("tinyint", 1), 0x34: ("smallint", 2), 0x38: ("int", 4), 0x7F: ("bigint", 8),
             0x32: ("bit", 1)}
    if code in fixed:
        name, n = fixed[code]
        return SqlType(name), lambda r: _int_value(r, n)
    if code == 0x1F:
        return SqlType("int"), lambda r: None
    if code == 0x3E:
        return SqlType("float"), lambda r: r.unpack("d")
    if code == 0x3B:
        return SqlType("real"), lambda r: r.unpack("f")
    if code == 0x26:  # INTN
        n = r.byte()
        name = {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}[n]
        return SqlType(name), lambda r: _int_value(r, r.byte())
    if code == 0x68:
        r.byte()
        return SqlType("bit"), lambda r: _int_value(r, r.byte())
    if code == 0x6D:
        n = r.byte()

        def flt(r):
            m = r.byte()
            return None if m == 0 else struct.unpack("<f" if m == 4 else "<d", r.take(m))[0]
        return SqlType("real" if n == 4 else "float"), flt
    if code == 0x6E or code in (0x3C, 0x7A):
        n = r.byte() if code == 0x6E else (8 if code == 0x3C else 4)

        def money(r):
            m = r.byte() if code == 0x6E else n
            if m == 0:
                return None
            if m == 4:
                return Decimal(r.unpack("i")).scaleb(-4)
            hi, lo = struct.unpack("<iI", r.take(8))
            return Decimal((hi << 32) | lo).scaleb(-4)
        return SqlType("money"), money
    if code in (0x6A, 0x6C):
        r.byte()
        p, s = r.byte(), r.byte()

        def dec(r):
            m = r.byte()
            if m == 0:
                return None
            sign = r.byte()
            v = Decimal(int.from_bytes(r.take(m - 1), "little")).scaleb(-s)
            return v if sign else -v
        return SqlType("decimal" if code == 0x6A else "numeric", precision=p, scale=s), dec
    if code == 0x6F or code == 0x3D:
        if code == 0x6F:
            r.byte()

        def dt(r):
            m = r.byte() if code == 0x6F else 8
            if m == 0:
                return None
            if m == 4:
                days, minutes = struct.unpack("<HH", r.take(4))
                return datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, minutes=minutes)
            days, ticks = struct.unpack("<iI", r.take(8))
            return datetime.datetime(1900, 1, 1) + datetime.timedelta(
                days=days, microseconds=round(ticks * 1_000_000 / 300))
        return SqlType("datetime"), dt
    if code == 0x28:
        def date(r):
            m = r.byte()
            return None if m == 0 else _days_0001(r.take(3))
        return SqlType("date"), date
    if code == 0x2A:
        scale = r.byte()

        def dt2(r):
            m = r.byte()
            if m == 0:
                return None
            b = r.take(m)
            d = _days_0001(b[-3:])
            return datetime.datetime(d.year, d.month, d.day) + _time_of(b[:-3], scale)
        return SqlType("datetime2", scale=min(scale, 7)), dt2
    if code in (0xA7, 0xAF, 0xE7, 0xEF, 0xA5, 0xAD):
        maxlen = r.unpack("H")
        text = code in (0xA7, 0xAF, 0xE7, 0xEF)
        if text:
            r.take(5)
        unicode_ = code in (0xE7, 0xEF)
        name = {0xA7: "varchar", 0xAF: "char", 0xE7: "nvarchar", 0xEF: "nchar", 0xA5: "varbinary",
                0xAD: "binary"}[code]
        length = MAX if maxlen == 0xFFFF else (maxlen // 2 if unicode_ else maxlen)

        def var(r):
            if maxlen == 0xFFFF:
                raw = _plp(r)
            else:
                m = r.unpack("H")
                raw = None if m == 0xFFFF else r.take(m)
            return None if raw is None else decode_text(raw, unicode_) if text else raw
        return SqlType(name, length=length), var
    if code in (0x23, 0x63, 0x22):  # text, ntext, image
        r.unpack("I")
        if code != 0x22:
            r.take(5)
        name = {0x23: "varchar", 0x63: "nvarchar", 0x22: "varbinary"}[code]

        def long_(r):
            m = r.unpack("i")
            if m == -1:
                return None
            raw = r.take(m)
            return raw if code == 0x22 else decode_text(raw, code == 0x63)
        return SqlType(name, length=MAX), long_
    raise SqlError(8009, f"The incoming tabular data stream (TDS) remote procedure call (RPC) "
                         f"protocol stream is incorrect. Type 0x{code:02X} is not supported.")


def decode_text(raw, unicode_):
    return raw.decode("utf-16-le") if unicode_ else from_code_page(raw)


# --- response tokens --------------------------------------------------------------------------

def b_varchar(s):
    e = s.encode("utf-16-le")
    return bytes([len(e) // 2]) + e


def us_varchar(s):
    e = s.encode("utf-16-le")
    return struct.pack("<H", len(e) // 2) + e


def envchange(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return b"\xE3" + struct.pack("<H", len(body)) + body


def envchange_collation():
    body = bytes([7, len(COLLATION)]) + COLLATION + b"\0"
    return b"\xE3" + struct.pack("<H", len(body)) + body


def message(token, number, state, severity, text, server, proc="", line=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(server)
            + b_varchar(proc) + struct.pack("<i", line))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error(e, server, proc=""):
    return message(0xAA, e.number, e.state, e.severity, e.message, server, proc)


def info(number, text, server):
    return message(0xAB, number, 1, 0, text, server)


def loginack(prog="Microsoft SQL Server"):
    body = b"\x01" + struct.pack(">I", TDS74) + b_varchar(prog) + bytes([16, 0, 0x03, 0xE8])
    return b"\xAD" + struct.pack("<H", len(body)) + body


def done(token, status, count=0, curcmd=0xC1):
    return bytes([token]) + struct.pack("<HHQ", status, curcmd, count)


DONE, DONEPROC, DONEINPROC = 0xFD, 0xFE, 0xFF


def return_status(value):
    return b"\x79" + struct.pack("<i", value)


def type_info(t):
    """TYPE_INFO of a column or return value."""
    n = t.name
    if n in ("tinyint", "smallint", "int", "bigint"):
        return bytes([0x26, {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}[n]])
    if n == "bit":
        return b"\x68\x01"
    if n == "money":
        return b"\x6E\x08"
    if n in ("decimal", "numeric"):
        return bytes([0x6A if n == "decimal" else 0x6C, _decimal_size(t.precision), t.precision, t.scale])
    if n == "float":
        return b"\x6D\x08"
    if n == "real":
        return b"\x6D\x04"
    if n == "datetime":
        return b"\x6F\x08"
    if n == "datetime2":
        return bytes([0x2A, t.scale])
    if n == "date":
        return b"\x28"
    code = {"varchar": 0xA7, "char": 0xAF, "nvarchar": 0xE7, "nchar": 0xEF, "varbinary": 0xA5,
            "binary": 0xAD}[n]
    if t.length == MAX:
        size = 0xFFFF
    else:
        size = t.length * 2 if n in ("nvarchar", "nchar") else t.length
    out = bytes([code]) + struct.pack("<H", size)
    return out + COLLATION if code not in (0xA5, 0xAD) else out


def _decimal_size(p):
    return 5 if p <= 9 else 9 if p <= 19 else 13 if p <= 28 else 17


def _time_bytes(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def value_bytes(t, v):
    """A value in a ROW token or a RETURNVALUE."""
    n = t.name
    if n in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
        if v is not None and n in ("varchar", "char"):
            v = code_page_bytes(v)
        elif v is not None and n in ("nvarchar", "nchar"):
            v = v.encode("utf-16-le")
        if t.length == MAX:
            if v is None:
                return b"\xFF" * 8
            return struct.pack("<QI", len(v), len(v)) + v + b"\0\0\0\0" if v else struct.pack("<QI", 0, 0)
        return b"\xFF\xFF" if v is None else struct.pack("<H", len(v)) + v
    if v is None:
        return b"\0"
    if n in ("tinyint", "smallint", "int", "bigint", "bit"):
        size = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8, "bit": 1}[n]
        return bytes([size]) + int(v).to_bytes(size, "little", signed=n not in ("tinyint", "bit"))
    if n == "money":
        units = int(v.scaleb(4))
        return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
    if n in ("decimal", "numeric"):
        size = _decimal_size(t.precision)
        units = int(v.scaleb(t.scale))
        return bytes([size, 1 if units >= 0 else 0]) + abs(units).to_bytes(size - 1, "little")
    if n == "float":
        return b"\x08" + struct.pack("<d", v)
    if n == "real":
        return b"\x04" + struct.pack("<f", v)
    if n == "datetime":
        delta = v - datetime.datetime(1900, 1, 1)
        ticks = round((delta.seconds * 1_000_000 + delta.microseconds) * 300 / 1_000_000)
        return b"\x08" + struct.pack("<iI", delta.days, ticks)
    if n == "date":
        return b"\x03" + (v - datetime.date(1, 1, 1)).days.to_bytes(3, "little")
    if n == "datetime2":
        size = _time_bytes(t.scale)
        midnight = v.replace(hour=0, minute=0, second=0, microsecond=0)
        micro = (v - midnight) // datetime.timedelta(microseconds=1)
        units = micro * 10 ** t.scale // 10 ** 6
        days = (v.date() - datetime.date(1, 1, 1)).days
        return bytes([size + 3]) + units.to_bytes(size, "little") + days.to_bytes(3, "little")
    raise TypeError(n)


def colmetadata(columns):
    """columns: [(name, SqlType, nullable, identity)]."""
    out = bytearray(b"\x81" + struct.pack("<H", len(columns)))
    for name, t, nullable, identity in columns:
        flags = (0x01 if nullable else 0) | 0x08 | (0x10 if identity else 0)
        out += struct.pack("<IH", 0, flags) + type_info(t) + b_varchar(name)
    return bytes(out)


def row(types, values):
    return b"\xD1" + b"".join(value_bytes(t, v) for t, v in zip(types, values))


def return_value(ordinal, name, t, v):
    return (b"\xAC" + struct.pack("<H", ordinal) + b_varchar(name) + b"\x01"
            + struct.pack("<IH", 0, 0x01) + type_info(t) + value_bytes(t, v))
