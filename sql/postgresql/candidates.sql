-- The lookup's candidates: the licences whose identifier is the reported
-- one, or that share one of its counted, not common values. Parameters, as
-- candidateParameters(reported, { common }) lists them: the identifier,
-- then five pairs of component and field (NULL where the identifier has
-- fewer). decideLookup(reported, rows, options) decides among the rows.
SELECT licence, hwid FROM hwid_licence WHERE hwid = $1
UNION
SELECT l.licence, l.hwid FROM hwid_component AS c JOIN hwid_licence AS l ON l.licence = c.licence
    WHERE c.component = $2 AND c.field = $3
UNION
SELECT l.licence, l.hwid FROM hwid_component AS c JOIN hwid_licence AS l ON l.licence = c.licence
    WHERE c.component = $4 AND c.field = $5
UNION
SELECT l.licence, l.hwid FROM hwid_component AS c JOIN hwid_licence AS l ON l.licence = c.licence
    WHERE c.component = $6 AND c.field = $7
UNION
SELECT l.licence, l.hwid FROM hwid_component AS c JOIN hwid_licence AS l ON l.licence = c.licence
    WHERE c.component = $8 AND c.field = $9
UNION
SELECT l.licence, l.hwid FROM hwid_component AS c JOIN hwid_licence AS l ON l.licence = c.licence
    WHERE c.component = $10 AND c.field = $11;
