# Sourced by the bench scripts, after `build` is set: what they share about the throwaway
# server of scripts/with-test-db, the target database and the generated Access files.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$build/bench-data"
mkdir -p "$data"
export PGPASSWORD=$IMPORTA_TEST_PG_PASSWORD IMPORTA_PASSWORD=$IMPORTA_TEST_PG_PASSWORD
pg=(-h 127.0.0.1 -p "$IMPORTA_TEST_PG_PORT" -U "$IMPORTA_TEST_PG_USER")
db=benchmark001                       # twelve characters: typed as the company code
# The two files every benchmark runs on: the lean one (7 written columns, no Nulls) and the full
# 14-column MovCliente a company has. Each goes into a database of its own, with its own table.
shapes=(lean full)
declare -A shape_json=([lean]=movcliente-100k.json [full]=movcliente-full-100k.json)
declare -A shape_db=([lean]=benchmark001 [full]=benchmark002)
declare -A shape_table=([lean]=target.sql [full]=target-full.sql)
declare -A shape_pgbench=([lean]=pgbench-new.sql [full]=pgbench-new-full.sql)
declare -A shape_floor=([lean]= [full]=full)
# The values of pgbench's side, as the generated rows carry them.
pgbench_values=(-D tipo=FT -D ano=2026 -D valor=1.2500 -D zero=0 -D 'cliente=Cliente nº 1, Conceição & Filhos'
  -D 'data=2026-01-02 10:00:00' -D hash=x -D 'data2=2026-01-03 11:30:00' -D 'nota=Entregue em mão ao sr. 3'
  -D pago=1 -D taxa=0.23)
psql() { command psql "${pg[@]}" -v ON_ERROR_STOP=1 -q "$@"; }

make_file() {  # rows name [shape]: $data/name.mdb with that many MovCliente rows, made once
  [ -f "$data/$2.mdb" ] && return
  sed "s/\"count\": 100000/\"count\": $1/" "$top/bench/${shape_json[${3:-lean}]}" > "$data/$2.json"
  "$build/tests/support/make-mdb" "$data/$2.json" "$data/$2.mdb"
}

fresh_target() {  # [shape]: an empty target database with that shape's table
  local shape=${1:-lean}
  psql -d postgres -c "DROP DATABASE IF EXISTS ${shape_db[$shape]}" -c "CREATE DATABASE ${shape_db[$shape]}"
  psql -d "${shape_db[$shape]}" -f "$top/bench/${shape_table[$shape]}"
}

# The SQL Server stand-in, reached through FreeTDS, the users' default driver.
declare -A tds_db=([lean]=benchstandin [full]=benchstandfl)   # twelve characters each
tds_sql() {  # database statement: the password goes through the environment, never an argument
  echo "$2" | IMPORTA_PASSWORD=$IMPORTA_TEST_TDS_PASSWORD "$build/bench/odbc-exec" "FreeTDS;TDS_Version=7.4" \
    127.0.0.1 "$IMPORTA_TEST_TDS_PORT" "$1" "$IMPORTA_TEST_TDS_USER" >/dev/null
}
tds_target() {  # both shapes' tables on the stand-in, and their 2 000-row files
  local shape
  for shape in "${shapes[@]}"; do
    make_file 2000 "${shape:0:1}2k" "$shape"
    tds_sql master "DROP DATABASE IF EXISTS ${tds_db[$shape]}"
    tds_sql master "CREATE DATABASE ${tds_db[$shape]}"
    # SQL Server's names for the types.
    tds_sql "${tds_db[$shape]}" "$(grep -v '^--' "$top/bench/${shape_table[$shape]}" | sed -e 's/numregisto serial/numregisto int IDENTITY(1,1)/' \
      -e 's/ timestamp/ datetime/g' -e 's/ boolean/ bit/' -e 's/ double precision/ float/' -e 's/ text,/ nvarchar(max),/' | tr '\n' ' ')"
  done
}
tds_import() {  # shape size extra...: an import into the stand-in, with FreeTDS (no driver setting)
  local shape=$1 size=$2; shift 2
  (unset IMPORTA_SQLOLEDB_DRIVER; IMPORTA_PASSWORD=$IMPORTA_TEST_TDS_PASSWORD exec "$build/src/cli/importa-tabelas" import \
    "$data/${shape:0:1}$size.mdb" --server "127.0.0.1,$IMPORTA_TEST_TDS_PORT" --login "$IMPORTA_TEST_TDS_USER" \
    --company "${tds_db[$shape]}" --yes "$@")
}
