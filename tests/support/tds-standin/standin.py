#!/usr/bin/env python3
"""A small SQL Server stand-in for the tests: a TDS 7.4 server on 127.0.0.1 that the FreeTDS ODBC
driver logs into, keeping every database in memory.

    standin.py --port-file FILE --login LOGIN --password-file PWFILE [--record FILE]
    standin.py --spawn-socket PATH --record-dir DIR --login LOGIN --password-file PWFILE
    (either one also [--tls-cert PEM --tls-key PEM])

It binds a free port, writes it to --port-file once it accepts connections, and runs until SIGTERM or
SIGINT. With --spawn-socket, each client of that Unix socket gets a stand-in of its own, forked, that
answers one line "PORT RECORD" and serves until the client closes the socket.
--record appends one JSON object per request: conn, db, login, kind (login, batch, rpc,
attention), proc (rpc), sql, params (parameters in the request, the procedure's own included), decl,
and request (its number on the connection: the calls of one RPC request share it); a login's also
encryption (none, login, full).

Protocol: PRELOGIN with encryption as a SQL Server that has a certificate and does not force it
(tls.py: the login packet alone when the client offers ENCRYPT_OFF, FreeTDS's default; everything
for ENCRYPT_ON; nothing for ENCRYPT_NOT_SUP; TLS 1.2; without --tls-cert it makes itself a
certificate, as SQL Server does), LOGIN7 with SQL
logins, SQL batches, attention, and the RPCs sp_executesql, sp_prepare, sp_prepexec, sp_execute,
sp_unprepare (by id or name), sp_getapplock, sp_releaseapplock and sp_statistics (catalogprocs.py). Collation SQL_Latin1_General_CP1_CI_AS.

SQL: CREATE/DROP DATABASE [IF EXISTS]; CREATE/DROP LOGIN; DENY|GRANT|REVOKE INSERT|SELECT|DELETE ON t
TO login; USE db; CREATE TABLE (int, integer, smallint, tinyint, bigint, bit, money, decimal/numeric(p,s),
float, real, datetime, datetime2, date, char, varchar, nvarchar, nchar, binary, varbinary, (max),
IDENTITY(seed,inc), NULL/NOT NULL, DEFAULT literal, PRIMARY KEY / UNIQUE); DROP TABLE [IF EXISTS];
CREATE [UNIQUE] INDEX; CREATE TRIGGER n ON t AFTER INSERT AS <statements> (sees "inserted"; runs
with XACT_ABORT on: an error in it rolls back the INSERT and the trigger's work and ends the batch);
IF cond stmt [ELSE stmt]; BEGIN ... END; THROW n, 'msg', state (ends the batch); RAISERROR('msg',
severity, state) (reports, rolls nothing back); ROLLBACK [TRAN] (in a trigger: error 3609);
INSERT INTO t [(cols)] VALUES (...), ... | DEFAULT VALUES; DELETE FROM t [WHERE]; SELECT [TOP n]
* | exprs | COUNT(*) | COUNT(x) [FROM t [alias]] [WHERE] [UNION ALL SELECT ...] [ORDER BY cols|n
[DESC]] where conditions have = <> != < > <= >=, AND, OR, NOT, parentheses, IS [NOT] NULL, [NOT] IN,
EXISTS (SELECT ...), a scalar (SELECT ...) as a value, FROM (VALUES (...), ...) AS v (columns); SET NOCOUNT / IDENTITY_INSERT (other SET options are ignored); DECLARE @v type
[= value]; SET @v = value; EXEC [@v =] sp_getapplock @Resource = '..', @LockMode = '..',
@LockOwner = 'Session', @LockTimeout = ms (status 0 granted, 1 after waiting, -1 timed out; comes back
as a RETURNSTATUS, or as @v for a later SELECT @v; Shared locks share, every other mode excludes; a
wait ends at the client's attention; the session's locks go with it); EXEC sp_releaseapplock
@Resource, @LockOwner.
SELECT @@SPID; SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE session_id = n (columns session_id,
login_name, database_name) tells whether a session is still there.
A test's hook, no SQL Server's: SET STANDIN_STALL_NEXT_REPLY ON makes the session's next reply stop
after its first result's first row (a server stalled half-way through a reply) until the client closes.

Not supported: transactions (every statement commits), UPDATE, joins, GROUP BY, functions other than
COUNT, arithmetic, transaction-owned application locks, Windows logins.

Where it differs: logins other than the one given reach every database, and the given one ignores
DENY as a sysadmin does; a name that does not resolve (207, 208) ends the batch at its statement
rather than failing the batch's compilation; an over-long value is error 2628 (never the older
8152); datetime2 keeps microseconds, not 100 ns; numbers and dates turned into text use plain ISO
forms; a ROLLBACK in a trigger ends it at once, where SQL Server runs the rest of the trigger first;
RAISERROR takes no arguments for its message; a statement that fails to compile in sp_prepexec returns no handle, so FreeTDS 1.3's next
SQLExecute on it fails without a request. A trigger's rows come before its INSERT's own DONE.
"""

import argparse
import ctypes
import functools
import json
import os
import re
import select
import signal
import socket
import sys
import threading

import engine
import tds
import tls
from engine import (Cancelled, DatabaseChanged, Done, Error, ProcDone, ReturnStatus, Rows, SERVER_NAME)
from sqlparse import parse_batch, parse_declaration
from sqltypes import INT, SqlError, convert

MAX_PARAMETERS = 2100
# Errors that mean a statement could not be compiled, so that no plan (handle) is kept for it.
COMPILE_ERRORS = {102, 105, 109, 110, 111, 137, 156, 207, 208, 213, 4104, 8120, 10738}


# CREATE LOGIN's password never reaches the record.
PASSWORD_LITERAL = re.compile(r"(\bPASSWORD\s*=\s*)N?'(?:[^']|'')*'", re.IGNORECASE)


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, **entry):
        if not self.file:
            return
        with self.lock:
            self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.file.flush()


class Response:
    """Tokens of one reply; the last DONE of the request has its 'more' bit cleared."""

    def __init__(self, in_rpc):
        self.pieces = []
        self.in_rpc = in_rpc
        self.error = False
        self.first_row_end = None   # pieces up to the first result's first row, for a stalled reply

    def done(self, token, status, count=0):
        self.pieces.append([token, status, count])

    def add(self, data):
        self.pieces.append(data)

    def events(self, events, session):
        for ev in events:
            if isinstance(ev, Rows):
                types = [c[1] for c in ev.columns]
                self.add(tds.colmetadata(ev.columns))
                rows = [tds.row(types, r) for r in ev.rows]
                self.add(b"".join(rows[:1]))
                if self.first_row_end is None:
                    self.first_row_end = len(self.pieces)
                self.add(b"".join(rows[1:]))
            elif isinstance(ev, Done):
                status = tds.DONE_MORE | (tds.DONE_COUNT if ev.count is not None else 0) | (
                    tds.DONE_ERROR if ev.error else 0)
                token = tds.DONEINPROC if self.in_rpc or ev.inproc else tds.DONE
                self.done(token, status, ev.count or 0)
            elif isinstance(ev, Error):
                self.error = True
                self.add(tds.error(ev.error, SERVER_NAME))
            elif isinstance(ev, ReturnStatus):
                self.add(tds.return_status(ev.value))
            elif isinstance(ev, ProcDone):
                self.done(tds.DONEINPROC if self.in_rpc else tds.DONEPROC, tds.DONE_MORE)
            elif isinstance(ev, DatabaseChanged):
                self.add(tds.envchange(1, ev.name, session.database))
                self.add(tds.info(5701, f"Changed database context to '{ev.name}'.", SERVER_NAME))

    def fail(self, e):
        self.events([Error(e), Done(error=True)], None)

    def end_call(self):
        # each call of an RPC request ends with its own DONEPROC
        self.done(tds.DONEPROC, tds.DONE_MORE | (tds.DONE_ERROR if self.error else 0))
        self.error = False

    def payload(self, final_token):
        if not self.pieces or not isinstance(self.pieces[-1], list) or self.pieces[-1][0] != final_token:
            self.done(final_token, tds.DONE_ERROR if self.error else 0)
        self.pieces[-1][1] &= ~tds.DONE_MORE
        return b"".join(tds.done(*p) if isinstance(p, list) else p for p in self.pieces)

    def up_to_first_row(self):
        """The reply up to the first result's first row, or all of it but its last DONE."""
        pieces = self.pieces[:self.first_row_end] if self.first_row_end is not None else self.pieces[:-1]
        return b"".join(tds.done(*p) if isinstance(p, list) else p for p in pieces)


class Connection:
    tls_context = None   # the server's certificate, set once at start

    def __init__(self, sock, number, catalog, recorder):
        self.sock, self.number, self.catalog, self.recorder = sock, number, catalog, recorder
        self.packet_size = 4096
        self.session = None
        self.requests = 0   # a request carrying several RPC calls records each under one number

    def send(self, payload):
        spid = self.session.spid if self.session else 0
        tds.send_message(self.sock, tds.REPLY, payload, self.packet_size, spid)

    def reply(self, response, final_token, stall):
        payload = response.payload(final_token)
        if not stall:
            self.send(payload)
            return
        # A server that stops half-way through its reply: the columns and a row go, then
        # nothing more, and nothing the client sends is answered, until it closes the connection.
        tds.send_message(self.sock, tds.REPLY, response.up_to_first_row(), self.packet_size, self.session.spid,
                         complete=False)
        while self.sock.recv(4096):
            pass
        raise ConnectionError("the client closed the stalled connection")

    def record(self, kind, sql="", params=0, decl="", proc=None):
        s = self.session
        entry = {"conn": self.number, "request": self.requests, "db": s.database if s else "",
                 "login": s.login if s else "", "kind": kind}
        if proc is not None:
            entry["proc"] = proc
        entry.update(sql=PASSWORD_LITERAL.sub(r"\1'***'", sql), params=params, decl=decl)
        self.recorder.write(**entry)

    def serve(self):
        try:
            if not self.handshake():
                return
            while True:
                ptype, payload = tds.recv_message(self.sock)
                self.requests += 1
                if ptype == tds.ATTENTION:
                    self.record("attention")
                    self.send(tds.done(tds.DONE, tds.DONE_ATTN))
                elif ptype == tds.BATCH:
                    self.batch(payload)
                elif ptype == tds.RPC:
                    self.rpc(payload)
                else:
                    raise tds.ProtocolError(f"unexpected packet type {ptype}")
        except (ConnectionError, OSError):
            pass
        except tds.ProtocolError as e:
            print(f"standin: connection {self.number}: {e}", file=sys.stderr)
        finally:
            if self.session:
                self.catalog.end_session(self.session)
            self.sock.close()

    # login
    def handshake(self):
        ptype, payload = tds.recv_message(self.sock)
        encryption = tls.NONE
        if ptype == tds.PRELOGIN:
            options = tds.parse_prelogin(payload)
            reply, encryption = tls.negotiate((options.get(1) or bytes([tds.ENCRYPT_NOT_SUP]))[0])
            self.send(tds.prelogin_reply(reply))
            if encryption == tls.NONE:
                ptype, payload = tds.recv_message(self.sock)
            else:
                channel = tls.Channel(self.sock, self.tls_context)
                channel.handshake(self.packet_size)
                ptype, payload = tds.recv_message(channel)
                if encryption == tls.FULL:
                    self.sock = channel
        if ptype != tds.LOGIN7:
            raise tds.ProtocolError("expected LOGIN7")
        login = tds.parse_login7(payload)
        if login["packet_size"]:
            self.packet_size = max(512, min(32767, login["packet_size"]))
        user, database = login["user"], login["database"] or "master"
        self.recorder.write(conn=self.number, request=0, db=database, login=user, kind="login", sql="",
                            params=0, decl="", encryption=encryption)
        failures = []
        if not self.catalog.check_login(user, login["password"]):
            failures.append(SqlError(18456, f"Login failed for user '{user}'.", severity=14))
        else:
            with self.catalog.lock:
                db = self.catalog.database(database)
                if db is None:
                    failures += [SqlError(4060, f'Cannot open database "{database}" requested by the login. '
                                                "The login failed.", severity=11),
                                 SqlError(18456, f"Login failed for user '{user}'.", severity=14)]
                else:
                    self.session = self.catalog.new_session(user, db.name)
        login.clear()  # the password goes no further
        if failures:
            self.send(b"".join(tds.error(e, SERVER_NAME) for e in failures)
                      + tds.done(tds.DONE, tds.DONE_ERROR))
            return False
        self.session.cancelled = self.attention_arrived
        self.session.closed = self.peer_closed
        db = self.session.database
        self.send(tds.envchange(1, db, "master")
                  + tds.info(5701, f"Changed database context to '{db}'.", SERVER_NAME)
                  + tds.envchange_collation()
                  + tds.envchange(2, "us_english")
                  + tds.info(5703, "Changed language setting to us_english.", SERVER_NAME)
                  + tds.loginack()
                  + tds.envchange(4, str(self.packet_size), "4096")
                  + tds.done(tds.DONE, 0))
        return True

    def attention_arrived(self):
        """Polled while a statement waits: True once the client cancels or goes away."""
        if not select.select([self.sock], [], [], 0)[0]:
            return False
        try:
            ptype, _, _ = tds.recv_packet(self.sock)
        except (ConnectionError, OSError):
            return True
        if ptype == tds.ATTENTION:
            self.record("attention")
            return True
        return False

    def peer_closed(self):
        # called from other connections' threads: peeks, and never waits
        try:
            return self.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    # requests
    def batch(self, payload):
        sql = tds.skip_all_headers(payload).decode("utf-16-le")
        self.record("batch", sql)
        stall, self.session.stall_next_reply = self.session.stall_next_reply, False
        response = Response(in_rpc=False)
        try:
            statements = parse(sql)
            response.events(self.session.run(statements, {}), self.session)
        except SqlError as e:
            response.fail(e)
        except Cancelled:
            self.send(tds.done(tds.DONE, tds.DONE_ATTN))
            return
        self.reply(response, tds.DONE, stall)

    def rpc(self, payload):
        stall, self.session.stall_next_reply = self.session.stall_next_reply, False
        response = Response(in_rpc=True)
        try:
            calls = tds.parse_rpc(payload)
        except SqlError as e:
            self.record("rpc", proc="?")
            response.fail(e)
            calls = []
        try:
            for name, params in calls:
                self.call(name.lower(), params, response)
                response.end_call()
        except Cancelled:
            self.send(tds.done(tds.DONE, tds.DONE_ATTN))
            return
        self.reply(response, tds.DONEPROC, stall)

    def call(self, proc, params, response):
        sql, decl = self.rpc_texts(proc, params)
        self.record("rpc", sql, len(params), decl, proc=proc)
        try:
            if len(params) > MAX_PARAMETERS:
                raise SqlError(8003, "The incoming request has too many parameters. The server supports a "
                                     "maximum of 2100 parameters. Reduce the number of parameters and resend "
                                     "the request.")
            handler = {"sp_executesql": self.sp_executesql, "sp_prepexec": self.sp_prepexec,
                       "sp_prepare": self.sp_prepare, "sp_execute": self.sp_execute,
                       "sp_unprepare": self.sp_unprepare}.get(proc, self.sp_other)
            handler(proc, params, response)
        except SqlError as e:
            response.events([Error(e)], self.session)

    def rpc_texts(self, proc, params):
        """The statement text and declaration a request carries, for the record."""
        def text(i):
            return params[i].value if len(params) > i and isinstance(params[i].value, str) else ""
        if proc == "sp_executesql":
            return text(0), text(1)
        if proc in ("sp_prepexec", "sp_prepare"):
            return text(2), text(1)
        if proc == "sp_execute" and params and params[0].value in self.session.prepared:
            sql, decl, _ = self.session.prepared[params[0].value]
            return sql, decl
        return "", ""

    def bind(self, decl, values):
        """The request's values as variables of the declared types."""
        declared = declaration(decl) if decl else []
        variables = {}
        for i, p in enumerate(values):
            name = p.name.lower() if p.name else (declared[i][0] if i < len(declared) else None)
            match = next((t for n, t in declared if n == name), None)
            if match is None:
                raise SqlError(8145, f"{p.name or '@' + str(i + 1)} is not a parameter for procedure "
                                     "sp_executesql.", state=1)
            variables[name] = (fit(convert(p.value, p.type, match), match), match)
        for n, _ in declared:
            if n not in variables:
                raise SqlError(8178, f"The parameterized query '({decl})' expects the parameter '{n}', "
                                     "which was not supplied.")
        return variables

    def run_prepared(self, handle, values, response):
        sql, decl, statements = self.session.prepared[handle]
        events = self.session.run(statements, self.bind(decl, values))
        response.events(events, self.session)
        return events

    def sp_executesql(self, proc, params, response):
        sql = params[0].value if params else ""
        decl = params[1].value if len(params) > 1 else ""
        events = self.session.run(parse(sql), self.bind(decl, params[2:]))
        response.events(events, self.session)
        response.add(tds.return_status(0 if not any(isinstance(e, Error) for e in events) else 1))

    def prepare(self, params):
        decl, sql = params[1].value or "", params[2].value or ""
        statements = parse(sql)
        handle = self.session.next_handle
        self.session.next_handle += 1
        self.session.prepared[handle] = (sql, decl, statements)
        return handle

    def sp_prepexec(self, proc, params, response):
        try:
            handle = self.prepare(params)
        except SqlError as e:
            response.events([Error(e)], self.session)
            response.add(tds.return_value(1, params[0].name, INT, None))
            return
        events = self.run_prepared(handle, params[3:], response)
        if any(isinstance(e, Error) and e.error.number in COMPILE_ERRORS for e in events):
            del self.session.prepared[handle]
            handle = None
        response.add(tds.return_status(0))
        response.add(tds.return_value(1, params[0].name, INT, handle))

    def sp_prepare(self, proc, params, response):
        try:
            handle = self.prepare(params)
            # The driver learns the result's columns from the prepare.
            variables = {n: (None, t) for n, t in parse_declaration(params[1].value or "")}
            with self.catalog.lock:
                ctx = engine.Context(self.session, variables)
                for st in self.session.prepared[handle][2]:
                    if st.kind == "select":
                        response.events([Rows(ctx.query(st.args["query"], []).columns, [])], self.session)
                    elif st.kind == "insert":
                        ctx.table(st.args["table"], None)
        except SqlError as e:
            self.session.prepared.pop(self.session.next_handle - 1, None)
            response.events([Error(e), Error(SqlError(8180, "Statement(s) could not be prepared."))],
                            self.session)
            response.add(tds.return_value(1, params[0].name, INT, None))
            return
        response.add(tds.return_status(0))
        response.add(tds.return_value(1, params[0].name, INT, handle))

    def handle_of(self, params):
        handle = params[0].value if params else None
        if handle not in self.session.prepared:
            raise SqlError(8179, f"Could not find prepared statement with handle {handle}.", state=4)
        return handle

    def sp_execute(self, proc, params, response):
        events = self.run_prepared(self.handle_of(params), params[1:], response)
        response.add(tds.return_status(0 if not any(isinstance(e, Error) for e in events) else 1))

    def sp_unprepare(self, proc, params, response):
        del self.session.prepared[self.handle_of(params)]
        response.add(tds.return_status(0))

    def sp_other(self, proc, params, response):
        events = []
        ctx = engine.Context(self.session, {})
        status = ctx.call(proc, [(p.name, p.value, p.type) for p in params], events)
        response.events(events, self.session)
        response.add(tds.return_status(status))


@functools.lru_cache(maxsize=4096)
def declaration(decl):
    # A prepared statement's declaration comes again with every execution of it.
    return tuple(parse_declaration(decl))


def fit(value, t):
    # a parameter longer than its declared length is cut, as SQL Server does
    if isinstance(value, (str, bytes)) and t.length > 0 and len(value) > t.length:
        return value[:t.length]
    return value


def parse(sql):
    statements = parse_batch(sql)
    for i, st in enumerate(statements):
        if st.kind == "create_trigger" and i > 0:
            raise SqlError(111, "'CREATE TRIGGER' must be the first statement in a query batch.", severity=15)
    return statements


def listen(catalog, recorder):
    """A listener on a free port of 127.0.0.1 whose connections are served, each on its thread."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept():
        number = 0
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            number += 1
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=Connection(sock, number, catalog, recorder).serve, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


def read_password(path):
    with open(path, encoding="utf-8") as f:
        return f.read().rstrip("\r\n")


def serve(args):
    catalog = engine.Catalog(args.login, read_password(args.password_file))
    listener = listen(catalog, Recorder(args.record))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{listener.getsockname()[1]}\n")
    os.replace(tmp, args.port_file)

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    while not stop.wait(0.5):
        pass
    listener.close()
    return 0


def spawn(args):
    """Gives every client of the socket a stand-in of its own: a forked process with an empty
    catalog, which answers "PORT RECORD" and lives as long as the client keeps the socket open.
    Parallel tests then never queue behind one interpreter, while the connections of one test
    (two imports into one company, a lock's holder and its waiter) all reach the same server."""
    password = read_password(args.password_file)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    tmp = args.spawn_socket + ".tmp"
    server.bind(tmp)
    server.listen(128)
    os.replace(tmp, args.spawn_socket)   # the socket appears only once it accepts
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)   # the children reap themselves
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: os._exit(0))
    while True:
        client, _ = server.accept()
        if os.fork() == 0:
            server.close()
            own_stand_in(args, password, client)
        client.close()


def own_stand_in(args, password, client):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGCHLD):
        signal.signal(sig, signal.SIG_DFL)
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)   # ends with the spawner
    record = os.path.join(args.record_dir, f"tds-record-{os.getpid()}.jsonl")
    catalog = engine.Catalog(args.login, password)
    listener = listen(catalog, Recorder(record))
    try:
        client.sendall(f"{listener.getsockname()[1]} {record}\n".encode())
        while client.recv(64):
            pass
    except OSError:
        pass
    os._exit(0)


PR_SET_PDEATHSIG = 1


def main():
    p = argparse.ArgumentParser(description="SQL Server stand-in for the tests")
    p.add_argument("--port-file")
    p.add_argument("--login", required=True)
    p.add_argument("--password-file", required=True)
    p.add_argument("--record")
    p.add_argument("--spawn-socket", help="serve a stand-in of its own to each client of this socket")
    p.add_argument("--record-dir", default=".", help="where the spawned stand-ins keep their records")
    p.add_argument("--tls-cert", help="the server's certificate (PEM); without it, one made for the run")
    p.add_argument("--tls-key")
    args = p.parse_args()
    if bool(args.port_file) == bool(args.spawn_socket):
        p.error("give one of --port-file and --spawn-socket")
    Connection.tls_context = (tls.server_context(args.tls_cert, args.tls_key) if args.tls_cert
                              else tls.own_context())
    sys.exit(spawn(args) if args.spawn_socket else serve(args))


if __name__ == "__main__":
    main()
