"""Lexer and parser for the statements the stand-in runs; the tree is made of small tuples-like nodes."""

import re
from dataclasses import dataclass, field
from decimal import Decimal

from sqltypes import SqlError, SqlType, parse_type, to_code_page, type_of_literal

TOKEN = re.compile(r"""
    (?P<space>\s+|--[^\n]*|/\*.*?\*/)
  | (?P<string>N?'(?:[^']|'')*')
  | (?P<binary>0x[0-9A-Fa-f]*)
  | (?P<number>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
  | (?P<bracket>\[(?:[^\]]|\]\])*\])
  | (?P<quoted>"(?:[^"]|"")*")
  | (?P<var>@@?[\w$#@]+)
  | (?P<word>[^\W\d][\w$#@]*)
  | (?P<op><>|!=|<=|>=|[=<>(),;.*+\-/])
""", re.VERBOSE | re.DOTALL)


@dataclass
class Tok:
    kind: str   # word, name (quoted identifier), string, nstring, number, binary, var, op, end
    text: str
    value: object = None


def lex(sql):
    out, pos = [], 0
    while pos < len(sql):
        m = TOKEN.match(sql, pos)
        if not m:
            if sql[pos] == "'":
                raise SqlError(105, f"Unclosed quotation mark after the character string '{sql[pos + 1:]}'.",
                               severity=15)
            raise syntax(sql[pos])
        pos = m.end()
        kind, text = m.lastgroup, m.group()
        if kind == "space":
            continue
        if kind == "string":
            unicode_ = text[0] in "Nn"
            body = text[2 if unicode_ else 1:-1].replace("''", "'")
            out.append(Tok("nstring" if unicode_ else "string", text, body))
        elif kind == "bracket":
            out.append(Tok("name", text, text[1:-1].replace("]]", "]")))
        elif kind == "quoted":
            out.append(Tok("name", text, text[1:-1].replace('""', '"')))
        elif kind == "word":
            out.append(Tok("word", text, text))
        else:
            out.append(Tok(kind, text, text))
    out.append(Tok("end", ""))
    return out


STARTS = ("select", "insert", "create", "drop", "set", "exec", "execute", "declare", "deny", "grant",
          "revoke", "delete", "use", "if", "begin", "throw", "raiserror", "rollback", "else", "end")


KEYWORDS = {"select", "from", "where", "and", "or", "not", "order", "by", "union", "all", "insert", "into",
            "values", "default", "create", "drop", "table", "index", "on", "as", "is", "null", "in", "exists",
            "set", "exec", "execute", "declare", "delete", "use", "top", "database", "trigger", "unique"}


def syntax(near):
    if near.lower() in KEYWORDS:
        return SqlError(156, f"Incorrect syntax near the keyword '{near}'.", severity=15)
    return SqlError(102, f"Incorrect syntax near '{near}'.", severity=15)


# --- tree ---------------------------------------------------------------------------------

@dataclass
class Lit:
    value: object
    type: SqlType


@dataclass
class Col:
    name: str
    qualifier: str = None


@dataclass
class Var:
    name: str   # lower case, with its @


@dataclass
class Global:
    name: str   # lower case, without @@


@dataclass
class Count:
    arg: object = None   # None: COUNT(*)


@dataclass
class Neg:
    arg: object


@dataclass
class Cast:
    arg: object
    type: SqlType


@dataclass
class Cmp:
    op: str
    left: object
    right: object


@dataclass
class Logic:
    op: str   # and, or
    left: object
    right: object


@dataclass
class Not:
    arg: object


@dataclass
class IsNull:
    arg: object
    negate: bool


@dataclass
class InList:
    arg: object
    items: list
    negate: bool


@dataclass
class Exists:
    query: object


@dataclass
class Default:
    pass


@dataclass
class Star:
    pass


@dataclass
class Subquery:
    query: object


@dataclass
class ValuesSource:
    rows: list      # [[expr]]
    alias: str
    columns: list   # names


@dataclass
class TableRef:
    database: str
    name: str
    alias: str = None


@dataclass
class Select:
    items: list            # [(expr, alias)]
    source: TableRef = None
    where: object = None
    order: list = field(default_factory=list)   # [(expr, descending)]
    top: int = None
    union: list = field(default_factory=list)   # SELECTs joined by UNION ALL


@dataclass
class ColumnDef:
    name: str
    type: SqlType
    nullable: bool = True
    identity: tuple = None
    default: object = None
    constraint: tuple = None   # (kind, name) for PRIMARY KEY / UNIQUE on the column


@dataclass
class Statement:
    kind: str
    args: dict


def stmt(kind, **args):
    return Statement(kind, args)


# --- parser -------------------------------------------------------------------------------

class Parser:
    def __init__(self, sql):
        self.toks = lex(sql)
        self.i = 0

    # token helpers
    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def next(self):
        t = self.peek()
        self.i += 1
        return t

    def is_word(self, *words, k=0):
        t = self.peek(k)
        return t.kind == "word" and t.text.lower() in words

    def accept(self, *words):
        if self.is_word(*words):
            return self.next().text.lower()
        return None

    def expect(self, *words):
        if not self.is_word(*words):
            raise self.error()
        return self.next().text.lower()

    def accept_op(self, op):
        t = self.peek()
        if t.kind == "op" and t.text == op:
            self.i += 1
            return True
        return False

    def expect_op(self, op):
        if not self.accept_op(op):
            raise self.error()

    def at_statement_end(self):
        t = self.peek()
        return t.kind == "end" or (t.kind == "op" and t.text == ";") or self.is_word(*STARTS)

    def error(self):
        t = self.peek()
        return syntax(t.text if t.kind != "end" else self.toks[self.i - 1].text if self.i else "")

    def ident(self):
        t = self.peek()
        if t.kind in ("word", "name"):
            self.i += 1
            return t.value
        raise self.error()

    def table_name(self):
        names = [self.ident()]
        while self.accept_op("."):
            names.append(self.ident())
        if len(names) > 3:
            raise self.error()
        database = names[0] if len(names) == 3 else None
        if len(names) >= 2 and names[-2].lower() == "sys":
            return TableRef(None, "sys." + names[-1])
        return TableRef(database, names[-1])

    def number(self):
        neg = self.accept_op("-")
        t = self.next()
        if t.kind != "number" or not re.fullmatch(r"\d+", t.text):
            raise syntax(t.text)
        return -int(t.text) if neg else int(t.text)

    # batch
    def batch(self):
        out = []
        while True:
            while self.accept_op(";"):
                pass
            if self.peek().kind == "end":
                return out
            out.append(self.statement())

    def statement(self):
        t = self.peek()
        if t.kind != "word":
            raise self.error()
        w = t.text.lower()
        handler = {"select": self.select_statement, "insert": self.insert, "create": self.create,
                   "drop": self.drop, "set": self.set, "exec": self.exec_, "execute": self.exec_,
                   "declare": self.declare, "deny": self.permission, "grant": self.permission,
                   "revoke": self.permission, "delete": self.delete, "use": self.use, "if": self.if_,
                   "begin": self.block, "throw": self.throw, "raiserror": self.raiserror,
                   "rollback": self.rollback}.get(w)
        if not handler:
            raise self.error()
        return handler()

    def use(self):
        self.next()
        return stmt("use", name=self.ident())

    # control of flow, as a trigger uses it
    def if_(self):
        self.next()
        cond = self.condition()
        then = self.statement()
        otherwise = None
        while self.accept_op(";"):
            pass
        if self.accept("else"):
            otherwise = self.statement()
        return stmt("if", cond=cond, then=then, otherwise=otherwise)

    def block(self):
        self.next()
        if self.is_word("tran", "transaction"):
            raise SqlError(40000, "The stand-in does not support transactions.")
        body = []
        while not self.accept("end"):
            if self.peek().kind == "end":
                raise self.error()
            if not self.accept_op(";"):
                body.append(self.statement())
        return stmt("block", body=body)

    def message_text(self):
        t = self.next()
        if t.kind in ("string", "nstring"):
            return t.value
        raise syntax(t.text)

    def throw(self):
        self.next()
        number = self.number()
        self.expect_op(",")
        message = self.message_text()
        self.expect_op(",")
        state = self.number()
        return stmt("throw", number=number, message=message, state=state)

    def raiserror(self):
        self.next()
        self.expect_op("(")
        message = self.message_text()
        self.expect_op(",")
        severity = self.number()
        self.expect_op(",")
        state = self.number()
        self.expect_op(")")
        return stmt("raiserror", message=message, severity=severity, state=state)

    def rollback(self):
        self.next()
        self.accept("tran", "transaction")
        return stmt("rollback")

    def select_statement(self):
        return stmt("select", query=self.select())

    def select(self, branch=False):
        self.expect("select")
        top = None
        if self.accept("top"):
            paren = self.accept_op("(")
            top = self.number()
            if paren:
                self.expect_op(")")
        items = []
        while True:
            if self.accept_op("*"):
                items.append((Star(), None))
            else:
                e = self.scalar()
                alias = None
                if self.accept("as"):
                    alias = self.ident()
                elif self.peek().kind == "name" or (
                        self.peek().kind == "word" and not self.is_word("from", "where", "order", "union", *STARTS)):
                    alias = self.ident()
                items.append((e, alias))
            if not self.accept_op(","):
                break
        q = Select(items, top=top)
        if self.accept("from"):
            if self.peek().kind == "op" and self.peek().text == "(" and self.is_word("values", k=1):
                q.source = self.values_source()
            else:
                q.source = self.table_name()
            if isinstance(q.source, ValuesSource):
                pass
            elif self.accept("as") or self.peek().kind == "name" or (
                    self.peek().kind == "word" and not self.is_word("where", "order", "union", *STARTS)):
                q.source.alias = self.ident()
        if self.accept("where"):
            q.where = self.condition()
        # Branches are read in a loop, not by recursion: a batch lookup joins hundreds of them.
        while not branch and self.accept("union"):
            self.expect("all")
            q.union.append(self.select(branch=True))
        if not branch and self.accept("order"):
            self.expect("by")
            while True:
                e = self.scalar()
                desc = self.accept("asc", "desc") == "desc"
                q.order.append((e, desc))
                if not self.accept_op(","):
                    break
        return q

    def values_source(self):
        """(VALUES (e, ...), ...) [AS] alias (column, ...): a derived table, whose alias and
        column names SQL Server requires."""
        self.expect_op("(")
        self.expect("values")
        rows = []
        while True:
            self.expect_op("(")
            row = [self.scalar()]
            while self.accept_op(","):
                row.append(self.scalar())
            self.expect_op(")")
            if rows and len(row) != len(rows[0]):
                raise SqlError(10709, "The number of columns for each row in a table value constructor "
                                      "must be the same.", severity=16, aborts_batch=True)
            rows.append(row)
            if not self.accept_op(","):
                break
        self.expect_op(")")
        self.accept("as")
        alias = self.ident()
        self.expect_op("(")
        columns = [self.ident()]
        while self.accept_op(","):
            columns.append(self.ident())
        self.expect_op(")")
        if len(columns) != len(rows[0]):
            raise SqlError(8158, f"'{alias}' has more columns than were specified in the column list.",
                           severity=16, aborts_batch=True)
        return ValuesSource(rows, alias, columns)

    # expressions
    def condition(self):
        left = self.conjunction()
        while self.accept("or"):
            left = Logic("or", left, self.conjunction())
        return left

    def conjunction(self):
        left = self.negation()
        while self.accept("and"):
            left = Logic("and", left, self.negation())
        return left

    def negation(self):
        if self.accept("not"):
            return Not(self.negation())
        return self.predicate()

    def predicate(self):
        if self.accept("exists"):
            self.expect_op("(")
            q = self.select()
            self.expect_op(")")
            return Exists(q)
        if self.peek().kind == "op" and self.peek().text == "(" and not self.is_word("select", k=1):
            save = self.i
            self.next()
            inner = self.condition()
            self.expect_op(")")
            t = self.peek()
            if not (t.kind == "op" and t.text in ("=", "<>", "!=", "<", ">", "<=", ">=")):
                return inner
            self.i = save
        left = self.scalar()
        t = self.peek()
        if t.kind == "op" and t.text in ("=", "<>", "!=", "<", ">", "<=", ">="):
            self.next()
            return Cmp("<>" if t.text == "!=" else t.text, left, self.scalar())
        if self.accept("is"):
            negate = bool(self.accept("not"))
            self.expect("null")
            return IsNull(left, negate)
        negate = bool(self.accept("not"))
        if self.accept("in"):
            self.expect_op("(")
            items = [self.scalar()]
            while self.accept_op(","):
                items.append(self.scalar())
            self.expect_op(")")
            return InList(left, items, negate)
        raise self.error()

    def scalar(self):
        if self.peek().kind == "end":
            raise self.error()
        t = self.next()
        if t.kind == "op" and t.text == "-":
            inner = self.scalar()
            if isinstance(inner, Lit) and inner.value is not None:
                return Lit(-inner.value, type_of_literal(-inner.value))
            return Neg(inner)
        if t.kind == "op" and t.text == "(" and self.is_word("select"):
            q = self.select(branch=True)
            self.expect_op(")")
            return Subquery(q)
        if t.kind == "op" and t.text == "(":
            e = self.scalar()
            self.expect_op(")")
            return e
        if t.kind == "number":
            if re.fullmatch(r"\d+", t.text):
                v = int(t.text)
            elif "e" in t.text.lower():
                v = float(t.text)
            else:
                v = Decimal(t.text)
            return Lit(v, type_of_literal(v))
        if t.kind == "string":
            v = to_code_page(t.value)
            return Lit(v, SqlType("varchar", length=max(1, len(v))))
        if t.kind == "nstring":
            return Lit(t.value, SqlType("nvarchar", length=max(1, len(t.value))))
        if t.kind == "binary":
            return Lit(bytes.fromhex(t.text[2:]), SqlType("varbinary", length=max(1, len(t.text) // 2 - 1)))
        if t.kind == "var":
            if t.text.startswith("@@"):
                return Global(t.text[2:].lower())
            return Var(t.text.lower())
        if t.kind == "word" and t.text.lower() == "null":
            return Lit(None, type_of_literal(None))
        if t.kind == "word" and t.text.lower() == "cast" and self.accept_op("("):
            arg = self.scalar()
            self.expect("as")
            to = self.type_name()
            self.expect_op(")")
            return Cast(arg, to)
        if t.kind == "word" and t.text.lower() == "count" and self.accept_op("("):
            if self.accept_op("*"):
                self.expect_op(")")
                return Count()
            arg = self.scalar()
            self.expect_op(")")
            return Count(arg)
        if t.kind in ("word", "name"):
            names = [t.value]
            while self.accept_op("."):
                names.append(self.ident())
            return Col(names[-1], names[-2] if len(names) > 1 else None)
        raise syntax(t.text)

    # INSERT
    def insert(self):
        self.expect("insert")
        self.accept("into")
        table = self.table_name()
        columns = None
        if self.accept_op("("):
            columns = [self.ident()]
            while self.accept_op(","):
                columns.append(self.ident())
            self.expect_op(")")
        if self.accept("default"):
            self.expect("values")
            return stmt("insert", table=table, columns=columns, rows=None)
        self.expect("values")
        rows = []
        while True:
            self.expect_op("(")
            values = [self.value()]
            while self.accept_op(","):
                values.append(self.value())
            self.expect_op(")")
            rows.append(values)
            if not self.accept_op(","):
                break
        if len(rows) > 1000:
            raise SqlError(10738, "The number of row value expressions in the INSERT statement exceeds "
                                  "the maximum allowed number of 1000 row values.", severity=15)
        if columns is not None:
            for values in rows:
                if len(values) > len(columns):
                    raise SqlError(110, "There are fewer columns in the INSERT statement than values "
                                        "specified in the VALUES clause. The number of values in the "
                                        "VALUES clause must match the number of columns specified in "
                                        "the INSERT statement.", severity=15)
                if len(values) < len(columns):
                    raise SqlError(109, "There are more columns in the INSERT statement than values "
                                        "specified in the VALUES clause. The number of values in the "
                                        "VALUES clause must match the number of columns specified in "
                                        "the INSERT statement.", severity=15)
        return stmt("insert", table=table, columns=columns, rows=rows)

    def value(self):
        if self.accept("default"):
            return Default()
        return self.scalar()

    def delete(self):
        self.expect("delete")
        self.accept("from")
        table = self.table_name()
        where = self.condition() if self.accept("where") else None
        return stmt("delete", table=table, where=where)

    # DDL
    def create(self):
        self.expect("create")
        if self.accept("database"):
            return stmt("create_database", name=self.ident())
        if self.accept("login"):
            name = self.ident()
            self.expect("with")
            self.expect("password")
            self.expect_op("=")
            t = self.next()
            if t.kind not in ("string", "nstring"):
                raise syntax(t.text)
            while self.accept_op(","):
                self.ident()
                self.expect_op("=")
                self.next()
            return stmt("create_login", name=name, password=t.value)
        if self.accept("table"):
            return self.create_table()
        unique = bool(self.accept("unique"))
        self.accept("clustered", "nonclustered")
        if self.accept("index"):
            name = self.ident()
            self.expect("on")
            table = self.table_name()
            columns = self.name_list()
            return stmt("create_index", name=name, table=table, columns=columns, unique=unique)
        if not unique and self.accept("trigger"):
            name = self.ident()
            self.expect("on")
            table = self.table_name()
            self.expect("after", "for")
            self.expect("insert")
            self.expect("as")
            body = []
            while self.peek().kind != "end":
                if self.accept_op(";"):
                    continue
                body.append(self.statement())
            return stmt("create_trigger", name=name, table=table, body=body)
        raise self.error()

    def name_list(self):
        self.expect_op("(")
        names = [self.ident()]
        self.accept("asc", "desc")
        while self.accept_op(","):
            names.append(self.ident())
            self.accept("asc", "desc")
        self.expect_op(")")
        return names

    def create_table(self):
        table = self.table_name()
        self.expect_op("(")
        columns, constraints = [], []
        while True:
            if self.is_word("constraint", "primary", "unique"):
                name = self.ident() if self.accept("constraint") else None
                kind = self.expect("primary", "unique")
                if kind == "primary":
                    self.expect("key")
                self.accept("clustered", "nonclustered")
                constraints.append((kind, name, self.name_list()))
            else:
                columns.append(self.column_def())
            if not self.accept_op(","):
                break
        self.expect_op(")")
        return stmt("create_table", table=table, columns=columns, constraints=constraints)

    def type_name(self):
        name = self.ident()
        if name.lower() == "double":
            self.expect("precision")
            name = "float"
        args = []
        if self.accept_op("("):
            if self.accept("max"):
                args = [-1]
            else:
                args = [self.number()]
                while self.accept_op(","):
                    args.append(self.number())
            self.expect_op(")")
        return parse_type(name, args)

    def column_def(self):
        c = ColumnDef(self.ident(), self.type_name())
        while True:
            if self.accept("identity"):
                seed, inc = 1, 1
                if self.accept_op("("):
                    seed = self.number()
                    self.expect_op(",")
                    inc = self.number()
                    self.expect_op(")")
                c.identity = (seed, inc)
                c.nullable = False
            elif self.accept("not"):
                self.expect("null")
                c.nullable = False
            elif self.accept("null"):
                c.nullable = True
            elif self.accept("default"):
                c.default = self.scalar()
                if not isinstance(c.default, Lit):
                    raise SqlError(128, "The name is not permitted in this context. Valid expressions "
                                        "are constants, constant expressions, and (in some contexts) "
                                        "variables. Column names are not permitted.", severity=15)
            elif self.is_word("constraint", "primary", "unique"):
                name = self.ident() if self.accept("constraint") else None
                kind = self.expect("primary", "unique")
                if kind == "primary":
                    self.expect("key")
                    c.nullable = False
                self.accept("clustered", "nonclustered")
                c.constraint = (kind, name)
            else:
                return c

    def drop(self):
        self.expect("drop")
        kind = self.expect("database", "table", "login", "index", "trigger")
        if_exists = False
        if self.accept("if"):
            self.expect("exists")
            if_exists = True
        if kind == "login":
            return stmt("drop_login", name=self.ident())
        if kind == "database":
            return stmt("drop_database", name=self.ident(), if_exists=if_exists)
        if kind == "table":
            return stmt("drop_table", table=self.table_name(), if_exists=if_exists)
        name = self.ident()
        table = None
        if kind == "index":
            if self.accept("on"):
                table = self.table_name()
            elif self.accept_op("."):
                table, name = TableRef(None, name), self.ident()
        return stmt("drop_" + kind, name=name, table=table, if_exists=if_exists)

    def permission(self):
        action = self.next().text.lower()
        perms = [self.expect("insert", "select", "update", "delete", "all")]
        while self.accept_op(","):
            perms.append(self.expect("insert", "select", "update", "delete"))
        self.expect("on")
        table = self.table_name()
        self.expect("to", "from")
        login = self.ident()
        if perms == ["all"]:
            perms = ["insert", "select", "update", "delete"]
        return stmt("permission", action=action, perms=perms, table=table, login=login)

    # session
    def set(self):
        self.expect("set")
        if self.peek().kind == "var":
            name = self.next().text.lower()
            self.expect_op("=")
            return stmt("set_var", name=name, expr=self.scalar())
        option = self.ident().lower()
        args = []
        while not self.at_statement_end():
            t = self.next()
            if t.kind == "op" and t.text in (",", "."):
                continue
            args.append(t.value if t.kind == "name" else t.text)
        return stmt("set_option", option=option, args=args)

    def declare(self):
        self.expect("declare")
        names = []
        while True:
            t = self.next()
            if t.kind != "var":
                raise syntax(t.text)
            self.accept("as")
            dtype = self.type_name()
            init = self.scalar() if self.accept_op("=") else None
            names.append((t.text.lower(), dtype, init))
            if not self.accept_op(","):
                return stmt("declare", vars=names)

    def exec_(self):
        self.next()
        result = None
        if self.peek().kind == "var":
            result = self.next().text.lower()
            self.expect_op("=")
        proc = self.ident()
        while self.accept_op("."):
            proc = self.ident()
        args = []
        if not self.at_statement_end():
            while True:
                name = None
                if self.peek().kind == "var" and self.peek(1).kind == "op" and self.peek(1).text == "=":
                    name = self.next().text.lower()
                    self.next()
                args.append((name, self.scalar()))
                self.accept("output", "out")
                if not self.accept_op(","):
                    break
        return stmt("exec", proc=proc.lower(), args=args, result=result)


def parse_batch(sql):
    return Parser(sql).batch()


def parse_declaration(text):
    """'@P1 varchar(10), @P2 int OUTPUT' as [(name, SqlType)]."""
    p = Parser(text)
    out = []
    while p.peek().kind != "end":
        t = p.next()
        if t.kind != "var":
            raise syntax(t.text)
        p.accept("as")
        out.append((t.text.lower(), p.type_name()))
        p.accept("output", "out")
        if not p.accept_op(","):
            break
    if p.peek().kind != "end":
        raise p.error()
    return out
