"""The catalog every connection shares, and the execution of parsed statements against it."""

import contextlib
import hashlib
import hmac
import os
import threading
import time
from dataclasses import dataclass, field

import catalogprocs
import sqlparse as ast
from sqltypes import (BINARY, DATES, INT, MAX, SMALLINT, TEXT, SqlError, SqlType, collation_key, common_type,
                      compare, convert, display, key_of)

SERVER_NAME = "STANDIN"


class Cancelled(Exception):
    """The client sent an attention while a statement waited."""


# --- events a request produces; the protocol turns them into tokens ------------------------

@dataclass
class Rows:
    columns: list   # [(name, SqlType, nullable, identity)]
    rows: list


@dataclass
class Done:
    count: int = None   # None: no row count to report
    error: bool = False
    inproc: bool = False   # inside a trigger


@dataclass
class Error:
    error: SqlError


@dataclass
class ReturnStatus:
    value: int


@dataclass
class ProcDone:
    pass


@dataclass
class DatabaseChanged:
    name: str


# --- catalog --------------------------------------------------------------------------------

@dataclass
class Column:
    name: str
    type: SqlType
    nullable: bool
    identity: tuple = None
    default: object = None   # a literal node


@dataclass
class Index:
    name: str
    columns: list   # positions
    unique: bool
    constraint: str = None   # "PRIMARY KEY" / "UNIQUE KEY" for a table constraint
    keys: set = field(default_factory=set)

    def key(self, row):
        return tuple(key_of(row[i]) for i in self.columns)


@dataclass
class Table:
    database: str
    name: str
    columns: list
    rows: list = field(default_factory=list)
    indexes: list = field(default_factory=list)
    triggers: dict = field(default_factory=dict)   # lower name -> statements
    denied: set = field(default_factory=set)       # (permission, lower login)
    next_identity: int = None

    def position(self, name):
        lname = name.lower()
        for i, c in enumerate(self.columns):
            if c.name.lower() == lname:
                return i
        raise SqlError(207, f"Invalid column name '{name}'.", aborts_batch=True)

    def full_name(self):
        return f"{self.database}.dbo.{self.name}"

    def rebuild_indexes(self):
        for ix in self.indexes:
            ix.keys = {ix.key(r) for r in self.rows}
        self.lookups = {}

    def lookup(self, positions, types):
        """The rows, in table order, by the key each column of `positions` compares with when
        converted to the matching type of `types`, as compare() converts it. Built on first use,
        and kept up with the rows appended since; a rows list replaced or shortened is read anew."""
        names = tuple(t.name for t in types)
        entry = self.__dict__.setdefault("lookups", {}).get((positions, names))
        if entry is None or entry[0] is not self.rows or entry[1] > len(self.rows):
            entry = [self.rows, 0, {}]
            self.lookups[(positions, names)] = entry
        rows, seen, by_key = entry
        if seen < len(rows):
            columns = [(i, self.columns[i].type, t) for i, t in zip(positions, types)]
            for r in rows[seen:]:
                by_key.setdefault(tuple(lookup_key(r[i], ct, t) for i, ct, t in columns), []).append(r)
            entry[1] = len(rows)
        return by_key


@dataclass
class Database:
    name: str
    tables: dict = field(default_factory=dict)


class AppLocks:
    """sp_getapplock's locks: per database and resource, held by sessions, with a count each."""

    def __init__(self):
        self.cond = threading.Condition()
        self.held = {}   # (db, resource) -> {spid: [mode, count]}

    @staticmethod
    def compatible(a, b):
        return a == b == "shared"

    def acquire(self, spid, db, resource, mode, timeout_ms, cancelled, prune):
        key = (db.lower(), resource)
        deadline = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000
        waited = False
        while True:
            prune()
            with self.cond:
                holders = self.held.setdefault(key, {})
                if spid in holders:
                    holders[spid][1] += 1
                    return 0
                if all(self.compatible(mode, m) for m, _ in holders.values()):
                    holders[spid] = [mode, 1]
                    return 1 if waited else 0
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return -1
                self.cond.wait(0.05 if remaining is None else min(remaining, 0.05))
            waited = True
            if cancelled():
                raise Cancelled()

    def release(self, spid, db, resource):
        with self.cond:
            holders = self.held.get((db.lower(), resource), {})
            if spid not in holders:
                return False
            holders[spid][1] -= 1
            if holders[spid][1] == 0:
                del holders[spid]
            self.cond.notify_all()
            return True

    def release_all(self, spid):
        with self.cond:
            for holders in self.held.values():
                holders.pop(spid, None)
            self.cond.notify_all()


def secret(password):
    """A salted hash: the stand-in keeps no password in the clear."""
    salt = os.urandom(16)
    return salt, hashlib.sha256(salt + password.encode("utf-8")).digest()


def matches(stored, password):
    salt, digest = stored
    return hmac.compare_digest(digest, hashlib.sha256(salt + password.encode("utf-8")).digest())


class Catalog:
    def __init__(self, login, password):
        self.lock = threading.RLock()
        self.databases = {"master": Database("master")}
        self.logins = {login.lower(): (login, secret(password), True)}   # name, secret, sysadmin
        self.sessions = {}
        self.applocks = AppLocks()
        self.next_spid = 51

    def database(self, name):
        return self.databases.get(name.lower())

    def new_session(self, login, database):
        with self.lock:
            spid = self.next_spid
            self.next_spid += 1
            s = Session(self, spid, login, database)
            self.sessions[spid] = s
            return s

    def end_session(self, session):
        with self.lock:
            self.sessions.pop(session.spid, None)
        self.applocks.release_all(session.spid)

    def prune(self):
        """Ends the sessions whose client has already gone, before anything depends on them."""
        with self.lock:
            gone = [s for s in self.sessions.values() if s.closed()]
        for s in gone:
            self.end_session(s)

    def check_login(self, user, password):
        with self.lock:
            entry = self.logins.get(user.lower())
            return entry is not None and matches(entry[1], password)


class Session:
    def __init__(self, catalog, spid, login, database):
        self.catalog, self.spid, self.login, self.database = catalog, spid, login, database
        self.prepared = {}   # handle -> (sql, declaration, statements)
        self.next_handle = 1
        self.identity_insert = None   # the table whose IDENTITY_INSERT is on
        self.nocount = False
        self.last_identity = None
        self.stall_next_reply = False   # a test's hook: the next reply stops after its first row
        self.cancelled = lambda: False
        self.closed = lambda: False
        self.journal = None   # while a trigger runs: (table, its rows before) of each change

    @property
    def sysadmin(self):
        entry = self.catalog.logins.get(self.login.lower())
        return entry is not None and entry[2]

    def run(self, statements, variables):
        """Events of the statements; an error that ends the batch stops the rest."""
        ctx = Context(self, dict(variables))
        events = []
        for st in statements:
            try:
                # sp_getapplock waits without holding the catalog
                with self.catalog.lock if st.kind != "exec" else contextlib.nullcontext():
                    ctx.execute(st, events)
            except SqlError as e:
                events += [Error(e), Done(error=True)]
                if e.aborts_batch:
                    break
        return events


# --- evaluation -------------------------------------------------------------------------------

@dataclass
class Frame:
    names: tuple     # lower names the source answers to
    columns: list    # Column


def sessions_table(catalog):
    catalog.prune()
    cols = [Column("session_id", SMALLINT, False), Column("login_name", SqlType("nvarchar", 128), False),
            Column("database_name", SqlType("nvarchar", 128), False)]
    t = Table("master", "dm_exec_sessions", cols)
    t.rows = [[s.spid, s.login, s.database] for s in catalog.sessions.values()]
    return t


class Context:
    def __init__(self, session, variables, inserted=None):
        self.session, self.catalog = session, session.catalog
        self.variables = variables   # lower name -> (value, SqlType)
        self.inserted = inserted     # the rows a trigger sees as "inserted"
        self.inproc = inserted is not None

    # name resolution
    def table(self, ref, permission):
        if ref.name.lower() == "sys.dm_exec_sessions":
            return sessions_table(self.catalog)
        if self.inserted is not None and ref.name.lower() == "inserted" and ref.database is None:
            return self.inserted
        dbname = ref.database or self.session.database
        db = self.catalog.database(dbname)
        t = db.tables.get(ref.name.lower()) if db else None
        if t is None:
            raise SqlError(208, f"Invalid object name '{ref.name}'.", aborts_batch=True)
        if permission and not self.session.sysadmin and (permission, self.session.login.lower()) in t.denied:
            raise SqlError(229, f"The {permission.upper()} permission was denied on the object "
                                f"'{t.name}', database '{t.database}', schema 'dbo'.", severity=14, state=5)
        return t

    def compile(self, e, frames):
        """(function of the current row of each frame, SqlType, nullable)."""
        if isinstance(e, ast.Lit):
            v = e.value
            return (lambda rows: v), e.type, v is None
        if isinstance(e, ast.Var):
            if e.name not in self.variables:
                raise SqlError(137, f'Must declare the scalar variable "{e.name}".', severity=15, state=2,
                               aborts_batch=True)
            v, t = self.variables[e.name]
            return (lambda rows: v), t, True
        if isinstance(e, ast.Global):
            if e.name == "spid":
                spid = self.session.spid
                return (lambda rows: spid), SMALLINT, False
            if e.name == "identity":
                v = self.session.last_identity
                return (lambda rows: v), SqlType("numeric", precision=38, scale=0), True
            raise SqlError(195, f"'@@{e.name}' is not a recognized built-in function name.", severity=15,
                           aborts_batch=True)
        if isinstance(e, ast.Col):
            return self.column(e, frames)
        if isinstance(e, ast.Neg):
            f, t, n = self.compile(e.arg, frames)
            return (lambda rows: None if f(rows) is None else -f(rows)), t, n
        if isinstance(e, ast.Cast):
            f, t, n = self.compile(e.arg, frames)
            to = e.type
            limit = to.length if to.name in TEXT and to.length and to.length > 0 else None

            def cast(rows):
                v = convert(f(rows), t, to)
                # An explicit conversion to a shorter text cuts it, without a word.
                return v[:limit] if limit is not None and v is not None else v
            return cast, to, n
        if isinstance(e, ast.Subquery):
            q = self.query(e.query, frames)
            if len(q.columns) != 1:
                raise SqlError(116, "Only one expression can be specified in the select list when the "
                                    "subquery is not introduced with EXISTS.", severity=16, aborts_batch=True)

            def scalar(rows):
                r = q.rows(rows)
                if len(r) > 1:
                    raise SqlError(512, "Subquery returned more than 1 value. This is not permitted when the "
                                        "subquery follows =, !=, <, <= , >, >= or when the subquery is used "
                                        "as an expression.", severity=16)
                return r[0][0] if r else None
            return scalar, q.columns[0][1], True
        if isinstance(e, ast.Count):
            raise SqlError(147, "An aggregate may not appear in the WHERE clause unless it is in a "
                                "subquery contained in a HAVING clause or a select list, and the column "
                                "being aggregated is an outer reference.", severity=15, aborts_batch=True)
        raise SqlError(102, "Incorrect syntax near the expression.", severity=15, aborts_batch=True)

    def column(self, e, frames):
        q = e.qualifier.lower() if e.qualifier else None
        for depth in range(len(frames) - 1, -1, -1):
            fr = frames[depth]
            if q and q not in fr.names:
                continue
            for i, c in enumerate(fr.columns):
                if c.name.lower() == e.name.lower():
                    return (lambda rows, d=depth, i=i: rows[d][i]), c.type, c.nullable
            if q:
                break
        if q:
            raise SqlError(4104, f'The multi-part identifier "{e.qualifier}.{e.name}" could not be bound.',
                           aborts_batch=True)
        raise SqlError(207, f"Invalid column name '{e.name}'.", aborts_batch=True)

    def condition(self, e, frames):
        """A function of the rows giving True, False or None (unknown)."""
        if isinstance(e, ast.Logic):
            a, b = self.condition(e.left, frames), self.condition(e.right, frames)
            if e.op == "and":
                def f(rows):
                    x = a(rows)
                    if x is False:
                        return False
                    y = b(rows)
                    return False if y is False else (None if x is None or y is None else True)
            else:
                def f(rows):
                    x = a(rows)
                    if x is True:
                        return True
                    y = b(rows)
                    return True if y is True else (None if x is None or y is None else False)
            return f
        if isinstance(e, ast.Not):
            a = self.condition(e.arg, frames)
            return lambda rows: None if a(rows) is None else not a(rows)
        if isinstance(e, ast.IsNull):
            f, _, _ = self.compile(e.arg, frames)
            return (lambda rows: f(rows) is not None) if e.negate else (lambda rows: f(rows) is None)
        if isinstance(e, ast.Exists):
            q = self.query(e.query, frames)
            return lambda rows: q.exists(rows)
        if isinstance(e, ast.InList):
            f, t, _ = self.compile(e.arg, frames)
            items = [self.compile(i, frames) for i in e.items]

            def f_in(rows):
                v = f(rows)
                seen_null = False
                for g, ti, _ in items:
                    c = compare(v, t, g(rows), ti)
                    if c == 0:
                        return not e.negate
                    seen_null = seen_null or c is None
                return None if seen_null else e.negate
            return f_in
        if isinstance(e, ast.Cmp):
            fa, ta, _ = self.compile(e.left, frames)
            fb, tb, _ = self.compile(e.right, frames)
            test = {"=": lambda c: c == 0, "<>": lambda c: c != 0, "<": lambda c: c < 0,
                    ">": lambda c: c > 0, "<=": lambda c: c <= 0, ">=": lambda c: c >= 0}[e.op]

            def f_cmp(rows):
                c = compare(fa(rows), ta, fb(rows), tb)
                return None if c is None else test(c)
            return f_cmp
        raise SqlError(4145, "An expression of non-boolean type specified in a context where a condition "
                             "is expected.", severity=15, aborts_batch=True)

    def constant(self, e):
        f, t, _ = self.compile(e, [])
        return f(()), t

    def query(self, q, outer):
        return Query(self, q, outer)

    # statements
    def execute(self, st, events):
        getattr(self, "do_" + st.kind)(events, **st.args)

    def done(self, events, count):
        events.append(Done(None if self.session.nocount else count, inproc=self.inproc))

    def do_select(self, events, query):
        q = self.query(query, [])
        rows = q.rows(())
        events.append(Rows(q.columns, rows))
        self.done(events, len(rows))

    def do_insert(self, events, table, columns, rows):
        t = self.table(table, "insert")
        identity_on = self.session.identity_insert is t
        ident = next((i for i, c in enumerate(t.columns) if c.identity), None)
        if columns is None:
            if identity_on and rows is not None:
                raise SqlError(8101, f"An explicit value for the identity column in table '{t.name}' can "
                                     "only be specified when a column list is used and IDENTITY_INSERT is ON.")
            targets = [i for i, c in enumerate(t.columns) if not c.identity] if rows is not None else []
        else:
            targets = [t.position(c) for c in columns]
            if ident in targets and not identity_on:
                raise SqlError(544, f"Cannot insert explicit value for identity column in table '{t.name}' "
                                    "when IDENTITY_INSERT is set to OFF.")
            if identity_on and ident not in targets:
                raise SqlError(545, f"Explicit value must be specified for identity column in table "
                                    f"'{t.name}' either when IDENTITY_INSERT is set to ON or when a "
                                    "replication user is inserting into a NOT FOR REPLICATION identity column.")
        values_list = rows if rows is not None else [[]]
        for values in values_list:
            if columns is None and len(values) != len(targets):
                raise SqlError(213, "Column name or number of supplied values does not match table definition.")
        new = []
        for values in values_list:
            row = [None] * len(t.columns)
            given = set()
            for pos, expr in zip(targets, values):
                col = t.columns[pos]
                given.add(pos)
                if isinstance(expr, ast.Default):
                    row[pos] = self.default_of(t, col)
                else:
                    v, vt = self.constant(expr)
                    row[pos] = assign(v, vt, col, t)
            for pos, col in enumerate(t.columns):
                if pos in given:
                    continue
                if col.identity:
                    row[pos] = t.next_identity
                    t.next_identity += col.identity[1]
                else:
                    row[pos] = self.default_of(t, col)
            if ident is not None and ident in given and row[ident] is not None:
                step = t.columns[ident].identity[1]
                if (row[ident] - t.next_identity) * step >= 0:
                    t.next_identity = row[ident] + step
            for pos, col in enumerate(t.columns):
                if row[pos] is None and not col.nullable:
                    raise SqlError(515, f"Cannot insert the value NULL into column '{col.name}', table "
                                        f"'{t.full_name()}'; column does not allow nulls. INSERT fails.",
                                   state=2)
            new.append(row)
        for ix in t.indexes:
            if not ix.unique:
                continue
            seen = set()
            for row in new:
                k = ix.key(row)
                if k in ix.keys or k in seen:
                    raise duplicate(t, ix, row)
                seen.add(k)
        before = self.before_change(t)
        t.rows.extend(new)
        for ix in t.indexes:
            ix.keys.update(ix.key(r) for r in new)
        if ident is not None and new:
            self.session.last_identity = new[-1][ident]
        if t.triggers:
            self.fire_triggers(t, new, before, events)
        self.done(events, len(new))

    def before_change(self, t):
        """The table's rows before a change, kept while a trigger may still roll it back."""
        journal = self.session.journal
        if not t.triggers and journal is None:
            return None
        rows = list(t.rows)
        if journal is not None:
            journal.append((t, rows))
        return rows

    def fire_triggers(self, t, new, before, events):
        # SQL Server runs a trigger with XACT_ABORT on: an error in it (THROW, a statement that
        # fails, a ROLLBACK) rolls back the INSERT with the trigger's own work and ends the batch.
        # RAISERROR is no such error: it reports and the trigger goes on.
        session = self.session
        outermost = session.journal is None
        if outermost:
            session.journal = [(t, before)]
        try:
            for body in t.triggers.values():
                trigger = Context(session, {}, inserted=Table(t.database, "inserted", t.columns, new))
                for st in body:
                    trigger.execute(st, events)
        except SqlError as e:
            if outermost:
                for table, rows in reversed(session.journal):
                    table.rows = rows
                    table.rebuild_indexes()
            e.aborts_batch = True
            raise
        finally:
            if outermost:
                session.journal = None

    def do_if(self, events, cond, then, otherwise):
        if self.condition(cond, [])(()) is True:
            self.execute(then, events)
        elif otherwise is not None:
            self.execute(otherwise, events)

    def do_block(self, events, body):
        for st in body:
            self.execute(st, events)

    def do_throw(self, events, number, message, state):
        if number < 50000:
            raise SqlError(35100, f"Error number {number} in the THROW statement is outside the valid range. "
                                  "Specify an error number in the valid range of 50000 to 2147483647.")
        raise SqlError(number, message, severity=16, state=state, aborts_batch=True)

    def do_raiserror(self, events, message, severity, state):
        events.append(Error(SqlError(50000, message, severity=severity, state=state)))

    def do_rollback(self, events):
        if self.inserted is None:
            raise SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.")
        raise SqlError(3609, "The transaction ended in the trigger. The batch has been aborted.",
                       aborts_batch=True)

    def default_of(self, t, col):
        if col.default is None:
            return None
        return assign(col.default.value, col.default.type, col, t)

    def do_delete(self, events, table, where):
        t = self.table(table, "delete")
        frames = [Frame((t.name.lower(),), t.columns)]
        cond = self.condition(where, frames) if where else (lambda rows: True)
        keep = [r for r in t.rows if cond((r,)) is not True]
        count = len(t.rows) - len(keep)
        self.before_change(t)
        t.rows = keep
        t.rebuild_indexes()
        self.done(events, count)

    def do_create_database(self, events, name):
        if self.catalog.database(name):
            raise SqlError(1801, f"Database '{name}' already exists. Choose a different database name.",
                           state=3)
        self.catalog.databases[name.lower()] = Database(name)

    def do_drop_database(self, events, name, if_exists):
        db = self.catalog.database(name)
        if db is None:
            if if_exists:
                return
            raise SqlError(3701, f"Cannot drop the database '{name}', because it does not exist or you do "
                                 "not have permission.", severity=11)
        if db.name.lower() == "master":
            raise SqlError(3708, f"Cannot drop the database '{db.name}' because it is a system database.")
        self.catalog.prune()
        if any(s.database.lower() == db.name.lower() for s in self.catalog.sessions.values()):
            raise SqlError(3702, f'Cannot drop database "{db.name}" because it is currently in use.')
        del self.catalog.databases[db.name.lower()]

    def do_use(self, events, name):
        db = self.catalog.database(name)
        if db is None:
            raise SqlError(911, f"Database '{name}' does not exist. Make sure that the name is entered "
                                "correctly.", aborts_batch=True)
        self.session.database = db.name
        events.append(DatabaseChanged(db.name))

    def do_create_login(self, events, name, password):
        if name.lower() in self.catalog.logins:
            raise SqlError(15025, f"The server principal '{name}' already exists.", state=2)
        self.catalog.logins[name.lower()] = (name, secret(password), False)

    def do_drop_login(self, events, name):
        if name.lower() not in self.catalog.logins:
            raise SqlError(15151, f"Cannot drop the login '{name}', because it does not exist or you do "
                                  "not have permission.")
        self.catalog.prune()
        if any(s.login.lower() == name.lower() for s in self.catalog.sessions.values()):
            raise SqlError(15434, f"Could not drop login '{name}' as the user is currently logged in.")
        del self.catalog.logins[name.lower()]

    def do_permission(self, events, action, perms, table, login):
        try:
            t = self.table(table, None)
        except SqlError:
            raise SqlError(15151, f"Cannot find the object '{table.name}', because it does not exist or "
                                  "you do not have permission.")
        for p in perms:
            key = (p, login.lower())
            if action == "deny":
                t.denied.add(key)
            else:
                t.denied.discard(key)

    def do_create_table(self, events, table, columns, constraints):
        db = self.catalog.database(table.database or self.session.database)
        if db is None:
            raise SqlError(2702, f"Database '{table.database}' does not exist.")
        if table.name.lower() in db.tables:
            raise SqlError(2714, f"There is already an object named '{table.name}' in the database.",
                           state=6)
        cols = []
        for c in columns:
            if any(x.name.lower() == c.name.lower() for x in cols):
                raise SqlError(2705, f"Column names in each table must be unique. Column name '{c.name}' "
                                     f"in table '{table.name}' is specified more than once.")
            if c.identity and c.type.name not in ("int", "bigint", "smallint", "tinyint", "decimal",
                                                  "numeric"):
                raise SqlError(2749, f"Identity column '{c.name}' must be of data type int, bigint, "
                                     "smallint, tinyint, or decimal or numeric with a scale of 0, and "
                                     "constrained to be nonnullable.")
            cols.append(Column(c.name, c.type, c.nullable, c.identity, c.default))
        if sum(1 for c in cols if c.identity) > 1:
            raise SqlError(2744, f"Multiple identity columns specified for table '{table.name}'. Only one "
                                 "identity column per table is allowed.")
        t = Table(db.name, table.name, cols)
        ident = next((c for c in cols if c.identity), None)
        if ident:
            t.next_identity = ident.identity[0]
        table_constraints = [(c.constraint[0], c.constraint[1], [c.name]) for c in columns if c.constraint]
        for kind, name, names in table_constraints + list(constraints):
            positions = [t.position(n) for n in names]
            label = "PRIMARY KEY" if kind == "primary" else "UNIQUE KEY"
            if kind == "primary":
                for p in positions:
                    t.columns[p].nullable = False
            auto = f"{'PK' if kind == 'primary' else 'UQ'}__{t.name[:8]}__{id(t) & 0xFFFFFFFF:08X}"
            t.indexes.append(Index(name or auto, positions, True, label))
        db.tables[table.name.lower()] = t

    def do_drop_table(self, events, table, if_exists):
        db = self.catalog.database(table.database or self.session.database)
        if db is None or table.name.lower() not in db.tables:
            if if_exists:
                return
            raise SqlError(3701, f"Cannot drop the table '{table.name}', because it does not exist or you "
                                 "do not have permission.", severity=11, state=5)
        del db.tables[table.name.lower()]

    def do_create_index(self, events, name, table, columns, unique):
        try:
            t = self.table(table, None)
        except SqlError:
            raise SqlError(1088, f'Cannot find the object "{table.name}" because it does not exist or you '
                                 "do not have permissions.", state=12)
        if any(ix.name.lower() == name.lower() for ix in t.indexes):
            raise SqlError(1913, f"The operation failed because an index or statistics with name '{name}' "
                                 f"already exists on table 'dbo.{t.name}'.")
        positions = []
        for c in columns:
            try:
                positions.append(t.position(c))
            except SqlError:
                raise SqlError(1911, f"Column name '{c}' does not exist in the target table or view.")
        ix = Index(name, positions, unique)
        if unique:
            for row in t.rows:
                k = ix.key(row)
                if k in ix.keys:
                    values = ", ".join(display(row[i]) for i in positions)
                    raise SqlError(1505, "The CREATE UNIQUE INDEX statement terminated because a duplicate "
                                         f"key was found for the object name 'dbo.{t.name}' and the index "
                                         f"name '{name}'. The duplicate key value is ({values}).")
                ix.keys.add(k)
        t.indexes.append(ix)

    def do_drop_index(self, events, name, table, if_exists):
        t = self.table(table, None) if table else None
        for ix in list(t.indexes if t else []):
            if ix.name.lower() == name.lower():
                t.indexes.remove(ix)
                return
        if not if_exists:
            raise SqlError(3701, f"Cannot drop the index '{name}', because it does not exist or you do not "
                                 "have permission.", severity=11, state=7)

    def do_create_trigger(self, events, name, table, body):
        try:
            t = self.table(table, None)
        except SqlError:
            raise SqlError(8197, f"The object '{table.name}' does not exist or is invalid for this operation.")
        if name.lower() in t.triggers:
            raise SqlError(2714, f"There is already an object named '{name}' in the database.", state=2)
        t.triggers[name.lower()] = body

    def do_drop_trigger(self, events, name, table, if_exists):
        db = self.catalog.database(self.session.database)
        for t in db.tables.values():
            if t.triggers.pop(name.lower(), None) is not None:
                return
        if not if_exists:
            raise SqlError(3701, f"Cannot drop the trigger '{name}', because it does not exist or you do not "
                                 "have permission.", severity=11, state=5)

    def do_set_option(self, events, option, args):
        if option == "identity_insert":
            if len(args) < 2:
                raise SqlError(102, "Incorrect syntax near 'IDENTITY_INSERT'.", severity=15)
            t = self.table(ast.TableRef(None, args[-2]), None)
            if not any(c.identity for c in t.columns):
                raise SqlError(8106, f"Table '{t.name}' does not have the identity property. Cannot perform "
                                     "SET operation.")
            on = args[-1].lower() == "on"
            if on:
                self.session.identity_insert = t
            elif self.session.identity_insert is t:
                self.session.identity_insert = None
        elif option == "nocount" and args:
            self.session.nocount = args[-1].lower() == "on"
        elif option == "standin_stall_next_reply":
            self.session.stall_next_reply = True

    def do_declare(self, events, vars):
        for name, t, init in vars:
            value = None
            if init is not None:
                v, vt = self.constant(init)
                value = convert(v, vt, t)
            self.variables[name] = (value, t)

    def do_set_var(self, events, name, expr):
        if name not in self.variables:
            raise SqlError(137, f'Must declare the scalar variable "{name}".', severity=15, state=2,
                           aborts_batch=True)
        v, vt = self.constant(expr)
        t = self.variables[name][1]
        self.variables[name] = (convert(v, vt, t), t)

    def do_exec(self, events, proc, args, result):
        values = []
        for name, e in args:
            with self.catalog.lock:
                values.append((name, *self.constant(e)))
        status = self.call(proc, values, events)
        if result:
            if result not in self.variables:
                raise SqlError(137, f'Must declare the scalar variable "{result}".', severity=15, state=2,
                               aborts_batch=True)
            t = self.variables[result][1]
            self.variables[result] = (convert(status, INT, t), t)
        events += [ReturnStatus(status), ProcDone()]

    def call(self, proc, values, events):
        """Runs a system procedure with [(name or None, value, type)]; returns its status."""
        if proc in catalogprocs.PROCEDURES:
            return catalogprocs.call(self, proc, values, events)
        if proc not in PROCEDURES:
            raise SqlError(2812, f"Could not find stored procedure '{proc}'.", state=62)
        given = catalogprocs.named_arguments(proc, PROCEDURES[proc], values, 255)
        if given.get("@resource") is None:
            raise SqlError(201, f"Procedure or function '{proc}' expects parameter '@Resource', which was "
                                "not supplied.", state=4)
        owner = (given.get("@lockowner") or "Transaction").lower()
        if owner != "session":
            events += [Error(SqlError(50000, "The stand-in holds application locks for sessions only: "
                                             "pass @LockOwner = 'Session'."))]
            return -999
        db, res, spid = self.session.database, given["@resource"], self.session.spid
        if proc == "sp_getapplock":
            mode = (given.get("@lockmode") or "").lower()
            if mode not in ("shared", "update", "intentshared", "intentexclusive", "exclusive"):
                raise SqlError(201, "Procedure or function 'sp_getapplock' expects parameter '@LockMode', "
                                    "which was not supplied.", state=4)
            timeout = int(given.get("@locktimeout") or -1)
            return self.catalog.applocks.acquire(spid, db, res, mode, timeout, self.session.cancelled,
                                                 self.catalog.prune)
        if not self.catalog.applocks.release(spid, db, res):
            events += [Error(SqlError(1223, f"Cannot release the application lock (Database Principal: "
                                            f"'public', Resource: '{res}') because it is not currently held."))]
            return -999
        return 0


PROCEDURES = {"sp_getapplock": ["@resource", "@lockmode", "@lockowner", "@locktimeout", "@dbprincipal"],
              "sp_releaseapplock": ["@resource", "@lockowner", "@dbprincipal"]}


def assign(v, vt, col, table):
    """A value converted for storing into a column, with the column's length rules."""
    value = convert(v, vt, col.type)
    t = col.type
    if value is None or t.length == MAX or (t.name not in TEXT and t.name not in BINARY):
        return value
    if len(value) > t.length:
        if t.name in TEXT and value[t.length:].strip(" ") == "":
            value = value[:t.length]
        else:
            cut = value[:t.length]
            shown = cut if isinstance(cut, str) else display(cut)
            raise SqlError(2628, f"String or binary data would be truncated in table '{table.full_name()}', "
                                 f"column '{col.name}'. Truncated value: '{shown}'.")
    if t.name in ("char", "nchar"):
        value = value.ljust(t.length)
    elif t.name == "binary":
        value = value.ljust(t.length, b"\0")
    return value


def duplicate(t, ix, row):
    values = ", ".join(display(row[i]) for i in ix.columns)
    if ix.constraint:
        return SqlError(2627, f"Violation of {ix.constraint} constraint '{ix.name}'. Cannot insert duplicate "
                              f"key in object 'dbo.{t.name}'. The duplicate key value is ({values}).",
                        severity=14)
    return SqlError(2601, f"Cannot insert duplicate key row in object 'dbo.{t.name}' with unique index "
                          f"'{ix.name}'. The duplicate key value is ({values}).", severity=14)


class Query:
    """A compiled SELECT (with its UNION ALL branches) inside the frames of any outer query."""

    def __init__(self, ctx, q, outer):
        self.ctx, self.q = ctx, q
        frames = list(outer)
        if isinstance(q.source, ast.ValuesSource):
            self.source = DerivedValues(ctx, q.source, outer)
            frames.append(Frame((q.source.alias.lower(),), self.source.columns))
        else:
            self.source = ctx.table(q.source, "select") if q.source else None
        if self.source and not isinstance(q.source, ast.ValuesSource):
            names = (q.source.name.lower().split(".")[-1],) + ((q.source.alias.lower(),) if q.source.alias else ())
            frames.append(Frame(names, self.source.columns))
        self.frames = frames
        self.where = ctx.condition(q.where, frames) if q.where else None
        self.probes = self.equalities(q, outer)
        self.aggregate = any(isinstance(e, ast.Count) for e, _ in q.items)
        self.items, self.columns = [], []
        for e, alias in q.items:
            if isinstance(e, ast.Star):
                if not self.source:
                    raise SqlError(263, "Must specify table to select from.", severity=16, aborts_batch=True)
                for i, c in enumerate(self.source.columns):
                    self.items.append(("value", lambda rows, i=i: rows[-1][i]))
                    self.columns.append((c.name, c.type, c.nullable, bool(c.identity)))
            elif isinstance(e, ast.Count):
                arg = ctx.compile(e.arg, frames)[0] if e.arg else None
                self.items.append(("count", arg))
                self.columns.append((alias or "", INT, True, False))
            else:
                if self.aggregate and isinstance(e, ast.Col):
                    raise SqlError(8120, f"Column '{e.name}' is invalid in the select list because it is not "
                                         "contained in either an aggregate function or the GROUP BY clause.",
                                   aborts_batch=True)
                f, t, nullable = ctx.compile(e, frames)
                name = alias or (e.name if isinstance(e, ast.Col) else "")
                self.items.append(("value", f))
                self.columns.append((name, t, nullable, False))
        self.branches = [Query(ctx, u, outer) for u in q.union]
        for b in self.branches:
            if len(b.columns) != len(self.columns):
                raise SqlError(205, "All queries combined using a UNION, INTERSECT or EXCEPT operator must "
                                    "have an equal number of expressions in their target lists.",
                               aborts_batch=True)
        self.order = [self.order_key(e, desc) for e, desc in q.order]

    def order_key(self, e, desc):
        if isinstance(e, ast.Lit) and isinstance(e.value, int):
            pos = e.value - 1
            return (lambda out, src: out[pos]), desc
        if isinstance(e, ast.Col) and e.qualifier is None:
            for pos, (name, *_rest) in enumerate(self.columns):
                if name.lower() == e.name.lower():
                    return (lambda out, src: out[pos]), desc
        f, _, _ = self.ctx.compile(e, self.frames)
        return (lambda out, src: f(src)), desc

    def equalities(self, q, outer):
        """The conditions "column = value" of the WHERE's top AND that an equality lookup can
        answer, the value known before the table is read: [(position, compiled value, its type)]."""
        if not isinstance(self.source, Table) or q.where is None:
            return []
        names = self.frames[-1].names
        inner = {c.name.lower(): i for i, c in enumerate(self.source.columns)}

        def own_column(e):
            if isinstance(e, ast.Col) and (e.qualifier is None or e.qualifier.lower() in names):
                return inner.get(e.name.lower())
            return None

        def known_before(e):
            if isinstance(e, (ast.Lit, ast.Var)):
                return True
            return isinstance(e, ast.Col) and (
                e.qualifier.lower() not in names if e.qualifier else e.name.lower() not in inner)

        found, pending = [], [q.where]
        while pending:
            e = pending.pop()
            if isinstance(e, ast.Logic) and e.op == "and":
                pending += [e.left, e.right]
            elif isinstance(e, ast.Cmp) and e.op == "=":
                for col, value in ((e.left, e.right), (e.right, e.left)):
                    pos = own_column(col)
                    if pos is not None and known_before(value):
                        f, t, _ = self.ctx.compile(value, outer)
                        found.append((pos, f, t))
                        break
        return sorted(found, key=lambda x: x[0])

    def candidates(self, outer):
        """The rows an equality lookup leaves for the WHERE to test, or None to read them all."""
        table, keys, positions, types = self.source, [], [], []
        for pos, f, t in self.probes:
            column = table.columns[pos].type
            common = common_type(column, t)
            if not lookup_compatible(column, t, common):
                continue
            v = f(outer)
            if v is None:
                return []   # "= NULL" is never true
            try:
                keys.append(lookup_key(v, t, common))
            except SqlError:
                return None   # the scan reports the conversion's error, as before
            positions.append(pos)
            types.append(common)
        if not positions:
            return None
        return table.lookup(tuple(positions), tuple(types)).get(tuple(keys), [])

    def matches(self, outer):
        rows = self.candidates(outer) if self.probes else None
        if rows is None:
            rows = self.source.rows_for(outer) if isinstance(self.source, DerivedValues) else (
                self.source.rows if self.source else [None])
        for r in rows:
            current = outer + (r,) if self.source else outer
            if self.where is None or self.where(current) is True:
                yield current

    def exists(self, outer):
        return any(True for _ in self.matches(outer)) or any(b.exists(outer) for b in self.branches)

    def rows(self, outer):
        if self.aggregate:
            matched = list(self.matches(outer))
            out = []
            for kind, f in self.items:
                if kind == "count":
                    out.append(len(matched) if f is None else sum(1 for m in matched if f(m) is not None))
                else:
                    out.append(f(outer))
            pairs = [(out, outer)]
        else:
            pairs = [([f(m) for _, f in self.items], m) for m in self.matches(outer)]
        for b in self.branches:
            pairs += [(r, None) for r in b.rows(outer)]
        for f, desc in reversed(self.order):
            pairs.sort(key=lambda p: sort_key(f(p[0], p[1])), reverse=desc)
        result = [p[0] for p in pairs]
        if self.q.top is not None:
            result = result[:self.q.top]
        return result


class DerivedValues:
    """(VALUES ...) AS v(columns): each column takes the type of highest precedence among its rows
    (the longest, for text), and every row's value is converted to it, as in UNION ALL."""

    def __init__(self, ctx, src, outer):
        self.compiled = [[ctx.compile(e, outer) for e in row] for row in src.rows]
        self.columns = []
        for j, name in enumerate(src.columns):
            types = [row[j][1] for row in self.compiled]
            t = types[0]
            for u in types[1:]:
                t = common_type(t, u)
            if t.name in TEXT:
                lengths = [u.length for u in types if u.name in TEXT]
                t = SqlType(t.name, length=MAX if MAX in lengths else max(lengths))
            self.columns.append(Column(name, t, True))

    def rows_for(self, outer):
        return [[convert(f(outer), ft, c.type) for (f, ft, _), c in zip(row, self.columns)]
                for row in self.compiled]


def lookup_compatible(column, value, common):
    """Whether a column compares with a value by a key of the column's own: texts by the
    collation, numbers by value. Anything else (a text column read as a number, dates, binary)
    is left to the scan."""
    return (column.name in TEXT) == (common.name in TEXT) and all(
        t.name not in DATES + BINARY for t in (column, value, common))


def lookup_key(v, t, common):
    """A value of type t as compare() sees it against a column, in the common type."""
    if v is None:
        return None   # a stored NULL: no probe (never NULL) finds it
    if common.name in TEXT:
        return collation_key(convert(v, t, common))
    return convert(v, t, common) if t.name in TEXT else v


def sort_key(v):
    return (0, 0) if v is None else (1, key_of(v))
