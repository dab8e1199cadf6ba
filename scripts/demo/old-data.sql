/* The data of an older installation, on top of release-schema.sql: its users, customers
   with their orders and items, order numbers beyond 32 bits and a salesman's role.
   Run in the isql session that created the old database (scripts/demo.sh does). The
   orders keep their own numbers: the numbering trigger is off while they are written. */
ALTER TRIGGER OBJEDNAVKA_BI INACTIVE;
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE Z INTEGER = 1;
  DECLARE O BIGINT;
  DECLARE R INTEGER;
BEGIN
  DELETE FROM USERS;
  INSERT INTO USERS (ID, LOGIN) VALUES (1, 'novak');
  INSERT INTO USERS (ID, LOGIN) VALUES (2, 'svobodova');
  INSERT INTO USERS (ID, LOGIN) VALUES (3, 'dvorak');
  INSERT INTO DEN (CISLOEN, ZPUSOBOBNOVENI) VALUES (9606, NULL);
  INSERT INTO DEN (CISLOEN, ZPUSOBOBNOVENI) VALUES (9607, 'r');
  O = 5000000000;
  WHILE (Z <= 200) DO
  BEGIN
    INSERT INTO ZAKAZNIK (ID, JMENO, MESTO)
      VALUES (:Z, 'Zákazník č. ' || :Z || ' – Žluťoučký kůň', IIF(MOD(:Z, 3) = 0, NULL, 'České Budějovice'));
    R = 1;
    WHILE (R <= 5) DO
    BEGIN
      O = O + 1;
      INSERT INTO OBJEDNAVKA (ID, ZAKAZNIK_ID, DATUM, CASTKA, POZNAMKA)
        VALUES (:O, :Z, DATEADD(:O - 5000000000 DAY TO DATE '2015-01-01'), :O / 1000.0,
                IIF(MOD(:O, 2) = 0, NULL, 'Dodat do skladu v Ústí nad Labem, objednávka ' || :O));
      INSERT INTO POLOZKA (OBJEDNAVKA_ID, RADEK, ZBOZI, MNOZSTVI) VALUES (:O, 1, 'Šroubek M6', 120.5);
      INSERT INTO POLOZKA (OBJEDNAVKA_ID, RADEK, ZBOZI, MNOZSTVI) VALUES (:O, 2, 'Matice M6', 120.5);
      R = R + 1;
    END
    Z = Z + 1;
  END
END^
SET TERM ; ^
ALTER TRIGGER OBJEDNAVKA_BI ACTIVE;
SET GENERATOR GEN_OBJEDNAVKA TO 5000001000;
UPDATE POPISDB SET POPIS = 'Starší instalace';
COMMIT;
GRANT PRODEJCE TO NOVAK;
COMMIT;
