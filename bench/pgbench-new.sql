-- pgbench's side of the new-row import: the same lookup and INSERT, every value a parameter.
\set i random(1, 2000000000)
SELECT * FROM movcliente WHERE tipo = :tipo AND numero = :i AND ano = :ano;
INSERT INTO movcliente (tipo, numero, ano, cliente, valor, data, hash_vamor, id, record) VALUES (:tipo, :i, :ano, :cliente, :valor, :data, :hash, :zero, :zero);
