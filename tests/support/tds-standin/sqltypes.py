"""SQL Server's data types as the stand-in models them: conversions, comparison, collation."""

import datetime
import os
import re
import struct
import unicodedata
from dataclasses import dataclass
from decimal import Decimal, ROUND_HALF_UP, InvalidOperation

MAX = -1  # length of a (max) type


class SqlError(Exception):
    """An error as SQL Server reports it; aborts_batch for errors that end the whole batch."""

    def __init__(self, number, message, severity=16, state=1, aborts_batch=False):
        super().__init__(message)
        self.number, self.message, self.severity, self.state = number, message, severity, state
        self.aborts_batch = aborts_batch


@dataclass(frozen=True)
class SqlType:
    name: str
    length: int = 0      # characters for text, bytes for binary, MAX for (max)
    precision: int = 0
    scale: int = 0

    def __str__(self):
        if self.name in TEXT or self.name in BINARY:
            return f"{self.name}({'max' if self.length == MAX else self.length})"
        if self.name in ("decimal", "numeric"):
            return f"{self.name}({self.precision},{self.scale})"
        return self.name


INTEGER_RANGE = {"tinyint": (0, 255), "smallint": (-2**15, 2**15 - 1), "int": (-2**31, 2**31 - 1),
                 "bigint": (-2**63, 2**63 - 1), "bit": (0, 1)}
TEXT = ("varchar", "char", "nvarchar", "nchar")
UNICODE = ("nvarchar", "nchar")
BINARY = ("varbinary", "binary")
DATES = ("datetime", "datetime2", "date")
MONEY_LIMIT = Decimal("922337203685477.5807")

# Data type precedence, highest first: the lower side of a comparison converts to the higher.
PRECEDENCE = ["datetime2", "datetime", "date", "float", "real", "decimal", "numeric", "money",
              "bigint", "int", "smallint", "tinyint", "bit", "nvarchar", "nchar", "varchar", "char",
              "varbinary", "binary"]

INT = SqlType("int")
SMALLINT = SqlType("smallint")


def parse_type(name, args):
    """A type named in DDL or a parameter declaration; args are the numbers in its parentheses."""
    n = name.lower()
    n = {"integer": "int", "dec": "decimal"}.get(n, n)
    if n in INTEGER_RANGE or n in ("money", "real", "datetime", "date"):
        return SqlType(n)
    if n == "float":
        return SqlType("real") if args and args[0] <= 24 else SqlType("float")
    if n == "datetime2":
        return SqlType(n, scale=args[0] if args else 7)
    if n in ("decimal", "numeric"):
        p = args[0] if args else 18
        s = args[1] if len(args) > 1 else 0
        if not 1 <= p <= 38 or not 0 <= s <= p:
            raise SqlError(2750, f"Column or parameter #1: Specified column precision {p} is greater "
                                 "than the maximum precision of 38.")
        return SqlType(n, precision=p, scale=s)
    if n in TEXT or n in BINARY:
        return SqlType(n, length=args[0] if args else 1)
    raise SqlError(2715, f"Column, parameter, or variable #1: Cannot find data type {name}.")


def type_of_literal(value):
    if value is None:
        return INT
    if isinstance(value, int):
        return INT if -2**31 <= value < 2**31 else numeric_type_of(Decimal(value))
    if isinstance(value, Decimal):
        return numeric_type_of(value)
    if isinstance(value, float):
        return SqlType("float")
    if isinstance(value, bytes):
        return SqlType("varbinary", length=max(1, len(value)))
    raise TypeError(value)


def numeric_type_of(d):
    sign, digits, exp = d.as_tuple()
    scale = max(0, -exp)
    precision = max(len(digits), scale, 1)
    return SqlType("numeric", precision=min(38, precision), scale=scale)


# Windows' own conversion tables for code page 1252, in its NLS file format, as Debian's Wine
# ships them (built from the best-fit table Microsoft published for WideCharToMultiByte).
_NLS_1252 = os.environ.get("IMPORTA_STANDIN_NLS_1252", "/usr/share/wine/nls/c_1252.nls")


def _read_best_fit(path):
    """(Unicode to byte, byte to Unicode) from a single-byte code page's NLS file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise SystemExit(f"stand-in: code page 1252's table {path} cannot be read ({e.strerror}): "
                         "scripts/install-deps installs it (Wine)")
    header_words, code_page, _, default_byte = struct.unpack_from("<4H", data, 0)
    if code_page != 1252 or len(data) < 2 * header_words + 2 + 512 + 65536:
        raise SystemExit(f"stand-in: {path} is not code page 1252's table")
    # header, then the offset word, the 256 bytes' characters, ..., the 65536 characters' bytes
    to_char = {b: chr(u) for b, u in enumerate(struct.unpack_from("<256H", data, 2 * header_words + 2))}
    wide = data[-65536:]
    to_byte = {u: wide[u] for u in range(65536) if wide[u] != default_byte or u == default_byte}
    return to_byte, to_char


# A varchar keeps code page 1252, and Unicode reaches it through Windows' best fit: Ł becomes L,
# Ω becomes O, and '?' stands only where no near character exists.
_TO_BYTE, _TO_CHAR = _read_best_fit(_NLS_1252)


class _ByteOf(dict):
    """Unicode to the byte it becomes, as a Latin-1 character, for str.translate."""

    def __missing__(self, n):
        # beyond the BMP a character is two UTF-16 units, neither of which maps
        return "?" if n < 0x10000 else "??"


_BYTE_OF = _ByteOf({n: chr(b) for n, b in _TO_BYTE.items()})
_CHAR_OF = {b: c for b, c in _TO_CHAR.items() if ord(c) != b}


def code_page_bytes(s):
    """Text in code page 1252, as SQL Server converts Unicode into a varchar."""
    if s.isascii():
        return s.encode("ascii")
    return s.translate(_BYTE_OF).encode("latin-1")


def from_code_page(raw):
    if raw.isascii():
        return raw.decode("ascii")
    return raw.decode("latin-1").translate(_CHAR_OF)


def to_code_page(s):
    """Text as a varchar keeps it."""
    return s if s.isascii() else from_code_page(code_page_bytes(s))


def collation_key(s, unicode_=False):
    """SQL_Latin1_General_CP1_CI_AS equality: case-insensitive, accent-sensitive, trailing spaces ignored.

    Unicode text compares by Windows' rules, where ß is ss, œ is oe and æ is ae (and a letter
    and its combining accent are the accented letter); code-page text by the SQL sort order,
    where they stay letters of their own."""
    s = s.rstrip(" ")
    if not unicode_ or s.isascii():
        return s.lower()
    return unicodedata.normalize("NFC", s).casefold().replace("œ", "oe").replace("æ", "ae")


def integer_from(value, frm, name):
    if frm.name in TEXT:
        text = value.strip(" ")
        if text == "":
            return 0
        if not re.fullmatch(r"[+-]?\d+", text):
            raise SqlError(245, f"Conversion failed when converting the {frm.name} value '{value}' "
                                f"to data type {name}.", aborts_batch=True)
        n = int(text)
        lo, hi = INTEGER_RANGE[name]
        if name != "bit" and not lo <= n <= hi:
            raise SqlError(248, f"The conversion of the {frm.name} value '{value}' overflowed an "
                                f"{name} column. Use a larger integer column.", aborts_batch=True)
        return n
    if frm.name in DATES or frm.name in BINARY:
        raise implicit_not_allowed(frm, name)
    if isinstance(value, float):
        n = int(value)
    elif isinstance(value, Decimal):
        n = int(value.to_integral_value(rounding="ROUND_DOWN"))
    else:
        n = int(value)
    return n


def implicit_not_allowed(frm, name):
    return SqlError(257, f"Implicit conversion from data type {frm.name} to {name} is not allowed. "
                         "Use the CONVERT function to run this query.", aborts_batch=True)


def decimal_from(value, frm, to):
    source = {"decimal": "numeric"}.get(frm.name, frm.name)
    if frm.name in TEXT:
        text = value.strip(" ")
        if to.name == "money":
            if text == "":
                return Decimal(0)
            if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", text):
                raise SqlError(235, "Cannot convert a char value to money. The char value has "
                                    "incorrect syntax.", aborts_batch=True)
        elif not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", text):
            raise SqlError(8114, f"Error converting data type {frm.name} to numeric.", aborts_batch=True)
        d = Decimal(text)
    elif frm.name in DATES or frm.name in BINARY:
        raise implicit_not_allowed(frm, to.name)
    elif isinstance(value, float):
        try:
            d = Decimal(repr(value))
        except InvalidOperation:
            raise SqlError(8115, f"Arithmetic overflow error converting float to data type "
                                 f"{to.name}.", aborts_batch=True)
    else:
        d = Decimal(value)
    if to.name == "money":
        d = d.quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP)
        if abs(d) > MONEY_LIMIT:
            raise SqlError(8115, "Arithmetic overflow error converting expression to data type money.",
                           aborts_batch=True)
        return d
    d = d.quantize(Decimal(1).scaleb(-to.scale), rounding=ROUND_HALF_UP)
    if abs(d) >= Decimal(10) ** (to.precision - to.scale):
        raise SqlError(8115, f"Arithmetic overflow error converting {source} to data type numeric.",
                       aborts_batch=True)
    return d


DATE_FORMATS = ["%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S.%f",
                "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d", "%Y%m%d %H:%M:%S", "%Y%m%d"]


def datetime_from(value, frm, to):
    if frm.name in TEXT:
        text = value.strip(" ")
        if text == "":
            d = datetime.datetime(1900, 1, 1)
        else:
            text = re.sub(r"(\.\d{6})\d+$", r"\1", text)
            for f in DATE_FORMATS:
                try:
                    d = datetime.datetime.strptime(text, f)
                    break
                except ValueError:
                    pass
            else:
                raise SqlError(241, "Conversion failed when converting date and/or time from "
                                    "character string.", aborts_batch=True)
    elif isinstance(value, datetime.datetime):
        d = value
    elif isinstance(value, datetime.date):
        d = datetime.datetime(value.year, value.month, value.day)
    else:
        raise implicit_not_allowed(frm, to.name)
    if to.name == "date":
        return d.date()
    if to.name == "datetime":
        if d.year < 1753:
            raise SqlError(242, f"The conversion of a {frm.name} data type to a datetime data type "
                                "resulted in an out-of-range value.", aborts_batch=True)
        # datetime keeps time in 1/300 s steps
        ticks = round(d.microsecond * 300 / 1_000_000)
        base = d.replace(microsecond=0)
        return base + datetime.timedelta(microseconds=round(ticks * 1_000_000 / 300))
    step = 10 ** (6 - min(to.scale, 6))
    return d.replace(microsecond=d.microsecond // step * step)


def text_from(value, frm):
    if frm.name in TEXT:
        return value
    if frm.name == "bit":
        return "1" if value else "0"
    if isinstance(value, float):
        return "%g" % value
    if isinstance(value, datetime.datetime):
        return value.isoformat(" ", "milliseconds")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return str(value)


def convert(value, frm, to):
    """Converts a value between types the way an implicit conversion does; lengths are not checked."""
    if value is None:
        return None
    n = to.name
    if n in INTEGER_RANGE:
        v = integer_from(value, frm, n)
        if n == "bit":
            return 1 if v else 0
        lo, hi = INTEGER_RANGE[n]
        if not lo <= v <= hi:
            raise SqlError(8115, f"Arithmetic overflow error converting expression to data type {n}.",
                           aborts_batch=True)
        return v
    if n in ("decimal", "numeric", "money"):
        return decimal_from(value, frm, to)
    if n in ("float", "real"):
        if frm.name in TEXT:
            text = value.strip(" ")
            try:
                return float(text) if text else 0.0
            except ValueError:
                raise SqlError(8114, f"Error converting data type {frm.name} to {n}.", aborts_batch=True)
        if frm.name in DATES or frm.name in BINARY:
            raise implicit_not_allowed(frm, n)
        return float(value)
    if n in DATES:
        return datetime_from(value, frm, to)
    if n in TEXT:
        if frm.name in BINARY:
            raise implicit_not_allowed(frm, n)
        s = text_from(value, frm)
        return s if n in UNICODE else to_code_page(s)
    if n in BINARY:
        if not isinstance(value, bytes):
            raise implicit_not_allowed(frm, n)
        return value
    raise implicit_not_allowed(frm, n)


def common_type(a, b):
    return a if PRECEDENCE.index(a.name) <= PRECEDENCE.index(b.name) else b


def compare(a, ta, b, tb):
    """-1, 0 or 1; None when either side is NULL. The side of lower precedence converts."""
    if a is None or b is None:
        return None
    t = common_type(ta, tb)
    if t.name in TEXT:
        u = t.name in UNICODE
        x, y = collation_key(convert(a, ta, t), u), collation_key(convert(b, tb, t), u)
    elif t.name in DATES or t.name in BINARY:
        wide = SqlType("datetime2", scale=7) if t.name in DATES else t
        x, y = convert(a, ta, wide), convert(b, tb, wide)
    else:
        # numbers compare by value; only a text side needs converting
        x = convert(a, ta, t) if ta.name in TEXT else a
        y = convert(b, tb, t) if tb.name in TEXT else b
    return (x > y) - (x < y)


def key_of(value):
    """A value as a unique index compares it."""
    if isinstance(value, str):
        return collation_key(value)
    if isinstance(value, bytes):
        return value.rstrip(b"\0")
    return value


def display(value):
    """A value as an error message quotes it."""
    if value is None:
        return "<NULL>"
    if isinstance(value, datetime.datetime):
        return value.isoformat(" ", "milliseconds")
    if isinstance(value, bytes):
        return "0x" + value.hex().upper()
    return str(value)
