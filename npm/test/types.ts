// Compiled by tsc --noEmit --strict: the declarations describe the objects
// as a TypeScript licence server uses them, and refuse wrong calls.
import { check, compare, explain } from 'quorvel-hwid';
import type { CompareResult, ComponentKey, HwidFormatError } from 'quorvel-hwid';

const id: string = 'WIN...';
const checked = check(id);
if (!checked.valid) {
    const reason: string = checked.error;
    void reason;
}
const result: CompareResult = compare(id, id, { minMatching: 4, countPlaceholders: false });
const agreed: boolean = result.match && result.matching >= result.required;
const keys: ComponentKey[] = result.components.filter((c) => c.counted && c.same).map((c) => c.key);
const placeholder: string | undefined = explain(id).components[0].placeholder;
try {
    compare(id, id);
} catch (error) {
    const format = error as HwidFormatError;
    const where: 'identifier' | 'stored' | 'reported' = format.argument;
    const offset: number = format.offset;
    void where;
    void offset;
}
void agreed;
void keys;
void placeholder;

// @ts-expect-error: the identifier is a string
check(42);
// @ts-expect-error: minMatching is a number
compare(id, id, { minMatching: '4' });
// @ts-expect-error: no such option
compare(id, id, { minimum: 4 });
// @ts-expect-error: valid is true or false, not a string
const wrong: string = check(id).valid;
void wrong;
