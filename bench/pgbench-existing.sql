-- pgbench's side of the import of existing rows: the lookup alone.
\set i random(1, 100000)
SELECT * FROM movcliente WHERE tipo = :tipo AND numero = :i AND ano = :ano;
