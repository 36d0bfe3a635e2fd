-- The target table of every benchmark, with the key index a company database would have.
CREATE TABLE movcliente (numregisto serial, tipo varchar(10), numero integer, ano integer,
  cliente varchar(60), valor numeric(19,4), data timestamp, hash_vamor varchar(100), id integer, record integer);
CREATE INDEX movcliente_chave ON movcliente (tipo, numero, ano);
