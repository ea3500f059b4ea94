-- The clones' candidate pairs: two licences that share a counted value
-- stored for fewer than T licences (the one parameter: at T or more a
-- value is common and joins no one), and each licence with
-- the first of those that stored the same identifier. decideClones(rows,
-- options), with the common values of the same T, decides and groups them.
SELECT a.licence AS licence_a, la.hwid AS hwid_a, b.licence AS licence_b, lb.hwid AS hwid_b
    FROM (SELECT component, field FROM hwid_component
              GROUP BY component, field HAVING COUNT(*) >= 2 AND COUNT(*) < ?) AS v
    JOIN hwid_component AS a ON a.component = v.component AND a.field = v.field
    JOIN hwid_component AS b ON b.component = v.component AND b.field = v.field AND a.licence < b.licence
    JOIN hwid_licence AS la ON la.licence = a.licence
    JOIN hwid_licence AS lb ON lb.licence = b.licence
UNION
SELECT f.licence, f.hwid, l.licence, l.hwid
    FROM (SELECT hwid, MIN(licence) AS licence FROM hwid_licence GROUP BY hwid HAVING COUNT(*) >= 2) AS f
    JOIN hwid_licence AS l ON l.hwid = f.hwid AND l.licence <> f.licence;
