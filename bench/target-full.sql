-- The target table of the full file: the lean one's columns and the four more a company's has.
CREATE TABLE movcliente (numregisto serial, tipo varchar(10), numero integer, ano integer,
  cliente varchar(60), valor numeric(19,4), data timestamp, hash_vamor varchar(100), id integer, record integer,
  recorddate timestamp, nota text, pago boolean, taxa double precision);
CREATE INDEX movcliente_chave ON movcliente (tipo, numero, ano);
