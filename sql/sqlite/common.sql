-- The common values: each value stored for at least T distinct licences
-- (the one parameter). The rows are the package's { common } option as
-- they come, and "hwid compare --common" reads them printed as
-- "component field licences" lines.
SELECT component, field, COUNT(*) AS licences
    FROM hwid_component
    GROUP BY component, field
    HAVING COUNT(*) >= ?
    ORDER BY component, field;
