// node write.mjs --facts FACTS --root DIR --product NAME --version V --epoch SECONDS
//                --description TEXT --type library|application --output FILE -- FILE...
//
// Writes the package's bill of materials, CycloneDX 1.5 JSON, with
// CycloneDX's own library, which escapes every text it writes. FACTS is the
// list of third-party components the notices step wrote; the FILEs are the
// package's files, relative to DIR. Each file is a component with its
// SHA-256, and the components inside a binary (the facts' "inside") are
// nested in it: CycloneDX's containment. Each third-party component is named
// by its package, with a package URL: Debian's as pkg:deb, Zig's npm package
// as pkg:npm. The same input gives the same bytes: lists are sorted, the
// time is SOURCE_DATE_EPOCH and the serial number is made from the content.
// Exits 2 with a message on bad use or unreadable input.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Enums, Models, Serialize, Spec } from '@cyclonedx/cyclonedx-library';
import { PackageURL } from 'packageurl-js';

function fail(message) {
    console.error(`write.mjs: ${message}`);
    process.exit(2);
}

const options = {};
const args = process.argv.slice(2);
const separator = args.indexOf('--');
const files = separator === -1 ? [] : args.slice(separator + 1);
const named = separator === -1 ? args : args.slice(0, separator);
for (let i = 0; i < named.length; i += 2) {
    if (!named[i].startsWith('--') || named[i + 1] === undefined) fail(`bad argument ${named[i]}`);
    options[named[i].slice(2)] = named[i + 1];
}
for (const option of ['facts', 'root', 'product', 'version', 'epoch', 'description', 'type', 'output']) {
    if (options[option] === undefined) fail(`--${option} is missing`);
}
if (!/^[0-9]+$/.test(options.epoch)) fail(`--epoch ${options.epoch} is not a number of seconds`);
if (!['library', 'application'].includes(options.type)) fail(`--type ${options.type} is not library or application`);

let facts;
try {
    facts = JSON.parse(readFileSync(options.facts, 'utf8'));
} catch (error) {
    fail(`cannot read ${options.facts}: ${error.message}`);
}

// pkg:deb/debian/NAME@VERSION?arch=ARCH&distro=debian-12, or pkg:npm/NAME@VERSION.
function packageUrl(pkg) {
    const npm = /^npm:(?:(@[^/]+)\/)?(.+)$/.exec(pkg.name);
    if (npm) {
        return { group: npm[1], name: npm[2], purl: new PackageURL('npm', npm[1], npm[2], pkg.version) };
    }
    if (!pkg.arch) fail(`the facts give no architecture for the Debian package ${pkg.name}`);
    return {
        name: pkg.name,
        purl: new PackageURL('deb', 'debian', pkg.name, pkg.version, { arch: pkg.arch, distro: 'debian-12' }),
    };
}

// One component of the facts, as it is inside the file at `path`.
function thirdParty(fact, path) {
    const [first, ...others] = fact.packages;
    const { group, name, purl } = packageUrl(first);
    const component = new Models.Component(Enums.ComponentType.Library, name, {
        bomRef: `${path}#${fact.key}`,
        group,
        version: first.version,
        description: fact.name,
        purl,
    });
    component.licenses.add(new Models.LicenseExpression(fact.licence));
    // Any further package its files come from.
    for (const other of others) {
        component.properties.add(new Models.Property('package', packageUrl(other).purl.toString()));
    }
    return component;
}

const bom = new Models.Bom();
bom.metadata.timestamp = new Date(Number(options.epoch) * 1000);
// The project's own licence, as LICENSE at the top of the source says.
const product = new Models.Component(Enums.ComponentType[options.type === 'library' ? 'Library' : 'Application'],
    options.product, { bomRef: options.product, version: options.version, description: options.description });
product.licenses.add(new Models.LicenseExpression('MIT'));
bom.metadata.component = product;

for (const path of files) {
    let digest;
    try {
        digest = createHash('sha256').update(readFileSync(join(options.root, path))).digest('hex');
    } catch (error) {
        fail(`cannot read ${path}: ${error.message}`);
    }
    const file = new Models.Component(Enums.ComponentType.File, path, { bomRef: `file:${path}` });
    file.hashes.set(Enums.HashAlgorithm['SHA-256'], digest);
    for (const fact of facts.components) {
        if (fact.inside.some((binary) => `bin/${binary}` === path || binary === path)) {
            file.components.add(thirdParty(fact, path));
        }
    }
    bom.components.add(file);
}

const serializer = new Serialize.JsonSerializer(new Serialize.JSON.Normalize.Factory(Spec.Spec1dot5));
const unnumbered = serializer.serialize(bom, { sortLists: true });
// A name-based UUID (version 5's layout) of the content.
const hash = createHash('sha1').update(unnumbered).digest();
hash[6] = (hash[6] & 0x0f) | 0x50;
hash[8] = (hash[8] & 0x3f) | 0x80;
const hex = hash.subarray(0, 16).toString('hex');
bom.serialNumber = `urn:uuid:${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
writeFileSync(options.output, `${serializer.serialize(bom, { sortLists: true, space: 2 })}\n`);
