-- The licence base's identifiers for lookups, clones and common values
-- (PostgreSQL). Beside the server's own licences table: hwid_licence holds the
-- identifier each licence stored, hwid_component one row per licence and
-- counted component (a distinguishing value other than the processor
-- name), as the package's storedRows(licence, hwid) makes them. Where the
-- server's licences table already holds the identifier, it can stand in for
-- hwid_licence: the queries read only its licence and hwid columns.
CREATE TABLE IF NOT EXISTS hwid_licence (
    licence TEXT PRIMARY KEY,
    hwid TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS hwid_component (
    licence TEXT NOT NULL,
    component TEXT NOT NULL,  -- baseboard, disk, os, memory or network
    field TEXT NOT NULL       -- its 20 digits
);
