-- The index the candidates come from, and what keeps the queries off a full
-- scan. Made after a bulk load, it is built once instead of row by row.
-- After a bulk load, run VACUUM (ANALYZE) hwid_licence, hwid_component as a
-- statement of its own (it cannot run in a transaction): the planner's
-- statistics, and the visibility map that lets the candidates come from the
-- indexes alone (autovacuum gets there too, later).
CREATE UNIQUE INDEX IF NOT EXISTS hwid_component_by_value ON hwid_component (component, field, licence);
CREATE INDEX IF NOT EXISTS hwid_component_by_licence ON hwid_component (licence);
CREATE INDEX IF NOT EXISTS hwid_licence_by_hwid_licence ON hwid_licence (hwid, licence);
