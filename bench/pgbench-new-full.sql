-- pgbench's side of the new-row import of the full file: the same lookup and INSERT, every value
-- a parameter but the memo's Null (three rows in four), which pgbench cannot send as one.
\set i random(1, 2000000000)
\set withNote (:i % 4) = 3
SELECT * FROM movcliente WHERE tipo = :tipo AND numero = :i AND ano = :ano;
\if :withNote
INSERT INTO movcliente (tipo, numero, ano, cliente, valor, data, hash_vamor, id, record, recorddate, nota, pago, taxa) VALUES (:tipo, :i, :ano, :cliente, :valor, :data, :hash, :zero, :zero, :data2, :nota, :pago, :taxa);
\else
INSERT INTO movcliente (tipo, numero, ano, cliente, valor, data, hash_vamor, id, record, recorddate, nota, pago, taxa) VALUES (:tipo, :i, :ano, :cliente, :valor, :data, :hash, :zero, :zero, :data2, NULL, :pago, :taxa);
\endif
