SET TERM ^ ;
create or alter procedure P (A integer) as begin select 1 from T where X = :A into :A; end^
SET TERM ; ^
execute block (P integer = :P) returns (R integer) as begin R = :P; suspend; end;
select ':X', ":Y", 'it''s' from T where A = :A and B = :"Quoted ""b""" -- :NOT
/* :NOT */ and C = ?;
