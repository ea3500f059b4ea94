-- The index the candidates come from, and what keeps the queries off a full
-- scan. Made after a bulk load, it is built once instead of row by row; run
-- ANALYZE after it, for the planner.
CREATE UNIQUE INDEX IF NOT EXISTS hwid_component_by_value ON hwid_component (component, field, licence);
CREATE INDEX IF NOT EXISTS hwid_component_by_licence ON hwid_component (licence);
CREATE INDEX IF NOT EXISTS hwid_licence_by_hwid_licence ON hwid_licence (hwid, licence);
