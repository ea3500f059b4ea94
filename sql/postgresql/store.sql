-- A licence's identifier and its rows, in one transaction, replacing what
-- the licence stored before. Parameters: the licence, the identifier; then
-- for each row of storedRows(licence, hwid) the third statement with the
-- licence, the component and the field.
DELETE FROM hwid_component WHERE licence = $1;
INSERT INTO hwid_licence (licence, hwid) VALUES ($1, $2)
    ON CONFLICT (licence) DO UPDATE SET hwid = excluded.hwid;
INSERT INTO hwid_component (licence, component, field) VALUES ($1, $2, $3);
