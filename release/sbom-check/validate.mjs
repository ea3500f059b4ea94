// node validate.mjs SBOM: checks a CycloneDX 1.5 JSON bill of materials
// against CycloneDX's strict JSON schema for 1.5, and each licence
// expression against the SPDX expression grammar and licence list. Prints
// what is wrong and exits 1; exits 2 on bad use.
import { readFile } from 'node:fs/promises';
import { Validation } from '@cyclonedx/cyclonedx-library';
import parseSpdx from 'spdx-expression-parse';

const [file, ...rest] = process.argv.slice(2);
if (!file || rest.length) {
    console.error('usage: node validate.mjs SBOM.cdx.json');
    process.exit(2);
}
let text;
try {
    text = await readFile(file, 'utf8');
} catch (error) {
    console.error(`cannot read ${file}: ${error.message}`);
    process.exit(2);
}

const problems = [];
const errors = await new Validation.JsonStrictValidator('1.5').validate(text);
if (errors !== null) {
    problems.push(`not valid CycloneDX 1.5 JSON: ${JSON.stringify(errors, null, 2)}`);
}
const bom = JSON.parse(text);
for (const component of [bom.metadata?.component, ...(bom.components ?? [])]) {
    for (const licence of component?.licenses ?? []) {
        if (licence.expression === undefined) continue;
        try {
            parseSpdx(licence.expression);
        } catch (error) {
            problems.push(`${component.name}: "${licence.expression}" is not an SPDX expression (${error.message})`);
        }
    }
}
if (problems.length) {
    console.error(problems.join('\n'));
    process.exit(1);
}
console.log(`${file}: valid CycloneDX 1.5, ${bom.components.length} components`);
