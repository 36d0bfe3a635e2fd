# Sourced by the bench scripts, after `build` is set: what they share about the throwaway
# server of scripts/with-test-db, the target database and the generated Access files.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data="$build/bench-data"
mkdir -p "$data"
export PGPASSWORD=$IMPORTA_TEST_PG_PASSWORD IMPORTA_PASSWORD=$IMPORTA_TEST_PG_PASSWORD
pg=(-h 127.0.0.1 -p "$IMPORTA_TEST_PG_PORT" -U "$IMPORTA_TEST_PG_USER")
db=benchmark001                       # twelve characters: typed as the company code
# The values of pgbench's side, as the generated rows carry them.
pgbench_values=(-D tipo=FT -D ano=2026 -D valor=1.2500 -D zero=0 -D 'cliente=Cliente nº 1, Conceição & Filhos'
  -D 'data=2026-01-02 10:00:00' -D hash=x)
psql() { command psql "${pg[@]}" -v ON_ERROR_STOP=1 -q "$@"; }

make_file() {  # rows name: $data/name.mdb with that many MovCliente rows, made once
  [ -f "$data/$2.mdb" ] && return
  sed "s/\"count\": 100000/\"count\": $1/" "$top/bench/movcliente-100k.json" > "$data/$2.json"
  "$build/tests/support/make-mdb" "$data/$2.json" "$data/$2.mdb"
}

fresh_target() {  # an empty target database with the benchmark table
  psql -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
  psql -d $db -f "$top/bench/target.sql"
}
