-- The lookup's candidates: the licences whose identifier is the reported
-- one, and those that share one of its counted, not common values (each
-- licence once). Parameters, as candidateParameters(reported, { common })
-- lists them: the identifier, then five pairs of component and field (NULL
-- where the identifier has fewer). decideLookup(reported, rows, options)
-- decides among the rows.
--
-- The identical identifiers come straight from the index on (hwid,
-- licence), without reading the table: an identifier that cannot tell
-- machines apart is stored by many licences, and each is an answer. The
-- licences found by their values, fewer than five times T, are told apart
-- by licence only and leave out the identical ones already listed.
SELECT licence, hwid FROM hwid_licence WHERE hwid = $1
UNION ALL
SELECT licence, hwid FROM hwid_licence
    WHERE licence IN (
        SELECT licence FROM hwid_component WHERE component = $2 AND field = $3
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = $4 AND field = $5
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = $6 AND field = $7
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = $8 AND field = $9
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = $10 AND field = $11)
    AND hwid <> $1;
