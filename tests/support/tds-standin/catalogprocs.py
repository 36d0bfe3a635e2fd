"""The catalog procedures the ODBC driver calls for its catalog functions: sp_statistics (SQLStatistics)."""

from sqltypes import SMALLINT, INT, SqlError, SqlType, convert

SYSNAME = SqlType("nvarchar", 128)

# sp_statistics's result, as SQL Server names and types it (FreeTDS renames four for ODBC 3).
STATISTICS_COLUMNS = [("TABLE_QUALIFIER", SYSNAME), ("TABLE_OWNER", SYSNAME), ("TABLE_NAME", SYSNAME),
                      ("NON_UNIQUE", SMALLINT), ("INDEX_QUALIFIER", SYSNAME), ("INDEX_NAME", SYSNAME),
                      ("TYPE", SMALLINT), ("SEQ_IN_INDEX", SMALLINT), ("COLUMN_NAME", SYSNAME),
                      ("COLLATION", SqlType("char", 1)), ("CARDINALITY", INT), ("PAGES", INT),
                      ("FILTER_CONDITION", SqlType("varchar", 128))]

PROCEDURES = {"sp_statistics": ["@table_name", "@table_owner", "@table_qualifier", "@index_name",
                                "@is_unique", "@accuracy"]}

SQL_TABLE_STAT, SQL_INDEX_CLUSTERED, SQL_INDEX_OTHER = 0, 1, 3


def named_arguments(proc, names, values, length):
    """A procedure's [(name or None, value, type)] as {lower name: text of at most length}; an
    unnamed value takes the name of its position."""
    given = {}
    for i, (name, v, t) in enumerate(values):
        key = name.lower() if name else (names[i] if i < len(names) else None)
        if key not in names:
            raise SqlError(8145, f"{name or '@' + str(i + 1)} is not a parameter for procedure {proc}.")
        given[key] = convert(v, t, SqlType("nvarchar", length)) if v is not None else None
    return given


def call(ctx, proc, values, events):
    """Runs a catalog procedure with [(name or None, value, type)] into events; returns its status."""
    import engine
    given = named_arguments(proc, PROCEDURES[proc], values, SYSNAME.length)
    if not given.get("@table_name"):
        raise SqlError(201, f"Procedure or function '{proc}' expects parameter '@table_name', which was "
                            "not supplied.", state=4)
    database = ctx.session.database
    qualifier = given.get("@table_qualifier")
    if qualifier and qualifier.lower() != database.lower():
        raise SqlError(15250, "The database name component of the object qualifier must be the name of "
                              "the current database.")
    owner = given.get("@table_owner")
    rows = []
    with ctx.catalog.lock:
        db = ctx.catalog.database(database)
        t = db.tables.get(given["@table_name"].lower()) if db else None
        if t is not None and (owner is None or owner.lower() == "dbo"):
            rows.append([t.database, "dbo", t.name, None, None, None, SQL_TABLE_STAT, None, None, None,
                         len(t.rows), 1, None])
            unique_only = (given.get("@is_unique") or "N").upper() == "Y"
            wanted = given.get("@index_name")
            indexes = []
            for ix in t.indexes:
                if (unique_only and not ix.unique) or (wanted and wanted.lower() != ix.name.lower()):
                    continue
                kind = SQL_INDEX_CLUSTERED if ix.constraint == "PRIMARY KEY" else SQL_INDEX_OTHER
                indexes.append((0 if ix.unique else 1, kind, ix.name, ix))
            for non_unique, kind, name, ix in sorted(indexes, key=lambda x: (x[0], x[1], x[2].lower())):
                for seq, position in enumerate(ix.columns, 1):
                    rows.append([t.database, "dbo", t.name, non_unique, t.name, name, kind, seq,
                                 t.columns[position].name, "A", len(ix.keys), 1, None])
    events.append(engine.Rows([(n, ty, True, False) for n, ty in STATISTICS_COLUMNS], rows))
    return 0
