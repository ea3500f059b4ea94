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
-- by licence only and leave out the identical ones already listed. The
-- identifier is bound once, first, and named "reported" for its second use.
WITH reported (hwid) AS (SELECT ?)
SELECT l.licence, l.hwid FROM reported AS r JOIN hwid_licence AS l ON l.hwid = r.hwid
UNION ALL
SELECT l.licence, l.hwid FROM reported AS r JOIN hwid_licence AS l ON l.hwid <> r.hwid
    WHERE l.licence IN (
        SELECT licence FROM hwid_component WHERE component = ? AND field = ?
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = ? AND field = ?
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = ? AND field = ?
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = ? AND field = ?
        UNION ALL
        SELECT licence FROM hwid_component WHERE component = ? AND field = ?);
